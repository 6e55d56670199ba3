#ifndef SELECTION_SORT_TESTS_PAUSE_FIXTURE_H
#define SELECTION_SORT_TESTS_PAUSE_FIXTURE_H

// What the pause's tests share: the program started as a job of a shell on
// a pseudo-terminal, what it shows there, and pastes to type at it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "job_shell.h"
#include "paste_markers.h"
#include "terminal.h"

using Kind = JobShell::Report::Kind;
using Start = JobShell::Start;

inline const std::string prompt = "Press any key to continue . . . ";
inline const std::string traceOnScreen = onScreen(readFile(SELECTION_SORT_EXPECTED_OUTPUT));
// Long enough for a program that does not wait to have ended.
constexpr std::chrono::milliseconds stillWaiting{200};
// The wait looks on its own at least this often, whatever else happens (for
// a shell that took the terminal back); a case that shows that nothing
// happens watches past it, as a rule that acts only at such a look would
// show itself then.
constexpr std::chrono::milliseconds longestLook{500};
constexpr std::chrono::milliseconds pastTheLongestLook = longestLook + stillWaiting;
// Where no descriptor tells of a pending stop, the wait looks for one this
// often.
constexpr std::chrono::milliseconds stopCheck{50};
// An answer that the rules give at once comes within this: well under
// either period at which the wait looks on its own, with room for a busy
// machine. A stop may also wait for the next stop check.
constexpr std::chrono::milliseconds atOnce{25};
// A program that waits takes next to no processor time; one that spins
// takes more than this of the last half of `stillWaiting`.
constexpr std::chrono::milliseconds spinning{30};

// A terminal that the program asks to mark pastes.
inline const std::vector<std::string> markingTerminal{"TERM=xterm"};

// The program as the only process of its job, so that a signal can be sent
// to it alone.
inline const std::vector<std::string> program{SELECTION_SORT_EXE};
// Runs `script` in /bin/sh with the program's path as $0, so that no path
// is ever quoted into shell text.
std::vector<std::string> inShell(const std::string& script,
                                 const std::vector<std::string>& args = {});

// The program inside a shell of the same process group: a key that the
// terminal turned into a signal would end the shell too, and "after" would
// never show.
inline const std::vector<std::string> programThenEcho = inShell("\"$0\"; echo after $?");
inline const std::string echoOnScreen = "after 0\r\n";
// Then a shell reads the terminal: whatever the program left would run
// there. (+i: not interactive, so no prompts.)
inline const std::vector<std::string> programThenShell =
    inShell("\"$0\"; echo after $?; exec /bin/sh +i");

// Shell commands, each of which would show "RAN_42" if a shell ran it; the
// text itself, echoed, never does.
inline const std::string pastedLine = "echo RAN_$((6*7))\r";
constexpr std::size_t KiB = 1024;
// `bytes` of pasted lines.
std::string pasteOf(std::size_t bytes);
std::vector<std::string> inChunks(const std::string& text, std::size_t size);

// A marked paste at the prompt, typed a byte a millisecond: about a second
// for 1 KiB. A signal comes a third of a second into it.
constexpr std::chrono::milliseconds intoThePaste{300};
Typist pasteSlowly(const PseudoTerminal& terminal, std::size_t bytes);

std::string describe(const JobShell::Report& report);

// Why /proc cannot tell here which system call a process is blocked in;
// empty if it can.
std::string whyBlockedCallsCannotBeSeen();
// Whether `pid` is in write(1, ..., length), of any length if none is
// given.
bool inWrite(pid_t pid, std::optional<std::size_t> length = std::nullopt);

// The fields of /proc/PID/stat from the third (the state) on; none where it
// cannot be read.
std::vector<std::string> statFields(pid_t pid);

// Whether answers are timed: not where the program runs many times slower
// (under valgrind, which sets SELECTION_SORT_UNTIMED).
bool answersAreTimed();

// Whether `command`, a shell command line, runs here: for a case that needs
// what not every system has.
bool systemCanRun(const std::string& command);

// A shell script that runs the program ($0) with `signal` blocked, as a
// parent that blocked it would start it; needs `blockingNeeds`.
std::vector<std::string> programWithBlocked(const std::string& signal);
inline const std::string blockingNeeds = "/usr/bin/env --block-signal=CONT true";

// Every case holds the job to what any wait promises: it takes next to no
// processor time over the whole case, its wait wakes only as often as its
// own looks demand, and an answer due at once (after `send`, or once a case
// says so with `dueAtOnce`) comes within `atOnce`.
class PauseTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // For a fixture's SetUp: skips the case, saying why, where `whyNot` (why
    // this host cannot run it) is not empty.
    static void skipWhere(const std::string& whyNot);

    // Starts `command` as a job of a shell on the terminal, with nothing in
    // its environment but the decoy pause first on PATH, and `more`, and
    // descriptors open up to `openUpTo` (see JobShell). Call with
    // ASSERT_NO_FATAL_FAILURE: nothing may be sent to a job that was never
    // started.
    void startJob(const std::vector<std::string>& command, Start start = Start::foreground,
                  const std::vector<std::string>& more = {}, int openUpTo = 0);

    // Sends `signal` to the job's first process; the answer is due at once.
    void send(int signal);
    // Sends `signal` to the program that the job's first process started
    // (under a shell script or a tracer).
    void sendToTheProgram(int signal) const;
    // From now, the next report of the job is due at once.
    void dueAtOnce() { answerDueFrom = Clock::now(); }

    // The trace, then `shown` (the prompt as the terminal gets it), then
    // the wait, which wakes no more often than every `looksEvery`.
    void seePromptAfterTrace(const std::string& shown = prompt);

    // Stops the waiting job with `signal`. A stop the program sees coming
    // (any but SIGSTOP) ends the prompt's line, which shows as `lineEnd`,
    // and hands the terminal back before it takes effect.
    void stop(int signal, const std::string& lineEnd = "\r\n");

    // Nothing happens, and nothing shows, until a key ends the wait.
    void nothingHappensTillAKey();

    // Brings the stopped job back with fg: the prompt again, on a line of
    // its own, shown as `shown`; one key then ends the wait, which shows
    // `keyEnds`.
    void fgThenEndWithAKey(const std::string& shown = prompt, const std::string& keyEnds = "\r\n");

    // The process that the job's first process started (the program, under
    // a shell script or strace); -1 if there is none (yet).
    pid_t childOfTheJob() const;
    // The processor time that the job's first process and its child have
    // taken so far; none where the host does not tell.
    std::optional<std::chrono::milliseconds> processorTimeOfTheJob() const;

    // The job has not ended or stopped within `watch`, and does not spin.
    ::testing::AssertionResult waiting(std::chrono::milliseconds watch = stillWaiting);
    // The same, watched past the wait's longest look.
    ::testing::AssertionResult nothingHappens() { return waiting(pastTheLongestLook); }
    ::testing::AssertionResult stoppedBy(int signal);
    ::testing::AssertionResult endedWithZero();
    ::testing::AssertionResult diedBy(int signal);

    // The end of every wait that a person sees: settings back as they were
    // and nothing typed left over for the shell.
    void expectTerminalHandedBack() const;

    // After programThenShell's wait: the program ended its line, then wrote
    // `handingBack`, and the shell that reads the terminal next finds
    // nothing of what was typed.
    void expectNothingReachesTheShell(const std::string& handingBack);

    // A last command shows that the shell read the terminal; then Ctrl-D
    // ends it. Returns all it showed since its first line.
    std::string whatTheShellShows();

    PseudoTerminal terminal;
    std::optional<JobShell> shell;
    // How often the wait looks on its own at the prompt: every stop check
    // where no descriptor tells of a stop, otherwise every longest look.
    std::chrono::milliseconds looksEvery = SELECTION_SORT_HAVE_SIGNALFD ? longestLook : stopCheck;

  private:
    // Holds the job that ran to the processor time it may take, then ends it.
    void retireJob();
    // The job waits at the prompt, and wakes no more often than its looks.
    ::testing::AssertionResult waitingAtThePrompt();
    // The next report, held to a due answer's time.
    JobShell::Report reportDue(std::chrono::milliseconds wait = patience);

    std::optional<Clock::time_point> answerDueFrom;
};

// A table of cases, each of which may need a command that not every system
// can run (its `needs`, empty if none): a case whose need this system cannot
// meet skips, and says why.
template <class Case>
class NeedingTest : public PauseTest, public ::testing::WithParamInterface<Case> {
  public:
    void SetUp() override {
        PauseTest::SetUp();
        const std::string& needs = this->GetParam().needs;
        if (!this->IsSkipped() && !needs.empty() && !systemCanRun(needs)) {
            GTEST_SKIP() << "this system cannot run `" << needs << "`";
        }
    }
};

#endif
