// The built-in "pause" with a signal sent as each system call of a run is
// entered (strace's injection): wherever the signal lands, the terminal
// ends as it was found.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pause_fixture.h"

namespace {

using namespace std::chrono_literals;

// LeakSanitizer stops the process to look for leaks with ptrace, which
// strace already holds, and would fail every run at its end.
const std::vector<std::string> markingTerminalUnderStrace = [] {
    std::vector<std::string> environment = markingTerminal;
    environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return environment;
}();

// Why strace cannot inject signals into the program here; empty if it can.
std::string whyStraceCannotInject() {
    if (SELECTION_SORT_EMULATED != 0) {
        return "the program runs under an emulator, whose system calls strace would see";
    }
    if (std::string(SELECTION_SORT_STRACE).empty()) {
        return "strace is not installed";
    }
    const std::string probe = std::string(SELECTION_SORT_STRACE) + " -o /dev/null true 2>/dev/null";
    if (std::system(probe.c_str()) != 0) {
        return "strace cannot trace here (ptrace refused)";
    }
    return "";
}

// The program under strace, which tampers with `call` as `tampering` says
// (strace's inject=CALL:TAMPERING), on the calls that reach `path` alone if
// one is given, and logs to `log` what it traced and did.
std::vector<std::string> underStrace(const std::string& log, const std::string& call,
                                     const std::string& tampering, const std::string& path = "") {
    std::vector<std::string> command{SELECTION_SORT_STRACE, "-o", log};
    if (!path.empty()) {
        command.insert(command.end(), {"-P", path});
    }
    command.insert(command.end(), {"-e", "trace=" + call, "-e", "inject=" + call + ":" + tampering,
                                   SELECTION_SORT_EXE});
    return command;
}

// Whether strace tampered with a call: it logs a signal it sent with the
// kernel as its sender, and a failure it made with "(INJECTED)".
bool injected(const std::string& log) {
    const std::string traced = readFile(log);
    return traced.find("si_code=SI_KERNEL") != std::string::npos ||
           traced.find("(INJECTED)") != std::string::npos;
}

const std::string promptLineEnded = prompt + "\r\n";
const std::string promptLineEndedUnmarked = promptLineEnded + marksOff;

std::size_t promptsOn(const std::string& screen) {
    std::size_t shown = 0;
    for (std::size_t at = screen.find(prompt); at != std::string::npos;
         at = screen.find(prompt, at + 1)) {
        ++shown;
    }
    return shown;
}

// Whether every prompt on `screen` had its line ended.
bool everyPromptLineEnded(const std::string& screen) {
    for (std::size_t at = screen.find(prompt); at != std::string::npos;
         at = screen.find(prompt, at + 1)) {
        if (screen.compare(at + prompt.size(), 2, "\r\n") != 0) {
            return false;
        }
    }
    return true;
}

struct InjectionCase {
    const char* name;
    const char* call;   // the system call at each of whose entries the signal comes
    const char* signal; // as strace names it
    friend void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.name; }
};

// One run, with a key for each prompt that stays open.
struct InjectedRun {
    JobShell::Report report;
    std::string screen;           // all the terminal showed
    bool endedWithoutKey = false; // while a prompt waited for one
};

class UnderStraceTest : public PauseTest {
  public:
    void SetUp() override {
        PauseTest::SetUp();
        static const std::string whyNot = whyStraceCannotInject();
        if (!IsSkipped() && !whyNot.empty()) {
            GTEST_SKIP() << whyNot;
        }
    }

    // Starts the program under strace, which holds each of its reads of its
    // terminal (its open file of /dev/tty) for half a second as it enters
    // the kernel.
    void startWithReadsHeld(const std::vector<std::string>& environment = {}) {
        std::vector<std::string> more = environment;
        more.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        ASSERT_NO_FATAL_FAILURE(startJob(underStrace(log, "read", "delay_enter=500000", "/dev/tty"),
                                         Start::foreground, more));
    }

    // Lets the job run to its end. Each prompt that is still open, with the
    // program still waiting, a moment after it showed gets a key.
    InjectedRun runWithKeys() {
        InjectedRun run;
        std::size_t answered = 0; // prompts shown when the last key was typed
        const Clock::time_point deadline = Clock::now() + patience;
        while (run.report.kind == Kind::none && Clock::now() < deadline) {
            run.report = shell->nextReport(10ms);
            run.screen += terminal.readScreenNow();
            if (run.report.kind != Kind::none || promptsOn(run.screen) == answered ||
                !endsWith(run.screen, prompt)) {
                continue;
            }
            run.report = shell->nextReport(stillWaiting);
            run.screen += terminal.readScreenNow();
            if (run.report.kind != Kind::none) {
                run.endedWithoutKey = endsWith(run.screen, promptLineEnded) ||
                                      endsWith(run.screen, promptLineEndedUnmarked);
            } else if (endsWith(run.screen, prompt)) {
                // For the prompt on the screen now, which may have come
                // again meanwhile.
                terminal.type("x");
                answered = promptsOn(run.screen);
            }
        }
        return run;
    }

    const std::string log =
        ::testing::TempDir() + "selection-sort-strace." + std::to_string(getpid()) + ".log";
};

// A second reader on the same terminal (another copy of the program) may
// take the input that woke the wait before the wait reads it; here the
// test takes it while strace holds the read. The read finds nothing, which
// does not end the wait, and must not block: the caught signals are let in
// only while the wait waits, so a blocked read would never see the SIGTERM
// that follows.
TEST_F(UnderStraceTest, AReadOfInputAnotherReaderTookDoesNotBlock) {
    ASSERT_NO_FATAL_FAILURE(startWithReadsHeld());
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    terminal.type("x");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(terminal.takeInput(), "x") << "the program read the key first";
    // strace logs the read once it has returned.
    const Clock::time_point deadline = Clock::now() + patience;
    while (readFile(log).find("EAGAIN") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(readFile(log).find("EAGAIN"), std::string::npos) << "no read found the input gone:\n"
                                                               << readFile(log);
    ASSERT_TRUE(waiting()) << "after the read found nothing";
    ASSERT_GT(childOfTheJob(), 0) << "strace's child cannot be found";
    kill(childOfTheJob(), SIGTERM);
    EXPECT_TRUE(endedWithZero());
    EXPECT_TRUE(terminal.hasInitialSettings());
    std::remove(log.c_str());
}

// What came at one moment is read whole before the signals of that moment
// count, however many reads it takes: an ending signal deferred by a paste
// still waits where that input ends one paste and begins the next. Held at
// each read, the program finds all of one write there, more than a read
// of 4 KiB takes: the paste ends in the first read, the next begins in the
// second.
TEST_F(UnderStraceTest, InputOfOneMomentIsReadWholeBeforeItsSignals) {
    ASSERT_NO_FATAL_FAILURE(startWithReadsHeld(markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));
    terminal.type(startMarker + "echo RAN_1\r");
    std::this_thread::sleep_for(700ms); // for the key's read, held
    ASSERT_GT(childOfTheJob(), 0) << "strace's child cannot be found";
    kill(childOfTheJob(), SIGTERM);
    ASSERT_TRUE(waiting()) << "for the paste to end";

    terminal.type(pasteOf(KiB) + endMarker + pasteOf(3 * KiB + 200) + startMarker + pasteOf(100));
    std::this_thread::sleep_for(900ms); // for both reads, held
    EXPECT_TRUE(waiting()) << "the signal did not wait for the second paste";
    terminal.type(endMarker);
    EXPECT_TRUE(endedWithZero());
    EXPECT_TRUE(terminal.hasInitialSettings());
    std::remove(log.c_str());
}

struct HandBackCase {
    const char* name;
    std::size_t length; // of the write during which the keys come
    friend void PrintTo(const HandBackCase& c, std::ostream* os) { *os << c.name; }
};

class HandBackTest : public UnderStraceTest, public ::testing::WithParamInterface<HandBackCase> {
  public:
    void SetUp() override {
        UnderStraceTest::SetUp();
        static const std::string whyNot = whyBlockedCallsCannotBeSeen();
        if (!IsSkipped() && !whyNot.empty()) {
            GTEST_SKIP() << whyNot;
        }
    }
};

// The hand-back writes first, while nothing typed is echoed (the prompt's
// line end, then marking off), and then gives the settings back together
// with the discard of what was typed: keys typed meanwhile are neither
// echoed before the shell's prompt nor left for the shell. strace holds
// every write to the terminal for a quarter of a second (the terminal's
// alone: the sanitizers' run-time library writes to a pipe of its own),
// and the keys come during the prompt's line end, or marking off.
TEST_P(HandBackTest, KeysTypedDuringItAreNeitherEchoedNorLeftForTheShell) {
    ASSERT_NO_FATAL_FAILURE(
        startJob(underStrace(log, "write", "delay_enter=250000", terminal.slaveName()),
                 Start::foreground, markingTerminalUnderStrace));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    terminal.type("x");
    const Clock::time_point deadline = Clock::now() + patience;
    bool held = false;
    while (!(held = inWrite(childOfTheJob(), GetParam().length)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(held) << "no write of " << GetParam().length << " bytes came";
    terminal.type("yz");
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n" + marksOff);
    expectTerminalHandedBack();
    std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(Pause, HandBackTest,
                         ::testing::Values(HandBackCase{"DuringTheLineEnd", 1},
                                           HandBackCase{"DuringMarkingOff", marksOff.size()}),
                         ::testing::PrintToStringParamName());

class InjectionTest : public UnderStraceTest,
                      public ::testing::WithParamInterface<InjectionCase> {};

// The call's every entry in turn, from the first on, in a run that waits
// for a key; the sweep ends at the first run in which no signal was sent.
// Whatever the signal and wherever it lands, the terminal ends as it was
// found and paste marking off. A signal that is answered rather than fatal
// also leaves every prompt's line ended, and a continue never ends a wait.
TEST_P(InjectionTest, ASignalAtAnyCallLeavesTheTerminalAsItWas) {
    const std::string signal = GetParam().signal;
    const bool fault = signal == "SIGSEGV";
    int signalsWhileWaiting = 0;
    for (int nth = 1;; ++nth) {
        ASSERT_LT(nth, 500) << "every run met a signal";
        shell.reset();
        ASSERT_NO_FATAL_FAILURE(startJob(
            underStrace(log, GetParam().call, "signal=" + signal + ":when=" + std::to_string(nth)),
            Start::foreground, markingTerminalUnderStrace));
        const InjectedRun run = runWithKeys();
        const std::string where =
            " with " + signal + " at the " + GetParam().call + " #" + std::to_string(nth);
        ASSERT_EQ(run.report.kind, Kind::ended) << where << ": " << describe(run.report);
        ASSERT_TRUE(terminal.hasInitialSettings()) << where;
        ASSERT_FALSE(leavesPastesMarked(run.screen)) << "pastes still marked" << where;
        terminal.inputLeftOver(); // a key the program did not read
        const bool prompted = run.screen.find(prompt) != std::string::npos;
        if (!fault) {
            ASSERT_TRUE(everyPromptLineEnded(run.screen))
                << "a prompt's line left open" << where << ": " << run.screen;
            // Before the pause, SIGTERM takes its default action.
            const bool killedBeforeThePause =
                !prompted && WIFSIGNALED(run.report.status) && signal == "SIGTERM";
            ASSERT_TRUE(killedBeforeThePause || exitedWithZero(run.report.status))
                << where << ": " << describeStatus(run.report.status);
            ASSERT_FALSE(signal == "SIGCONT" && run.endedWithoutKey)
                << "the wait ended with no key" << where << ": " << run.screen;
        }
        if (!injected(log)) {
            break;
        }
        if (prompted) {
            ++signalsWhileWaiting;
        }
    }
    std::remove(log.c_str());
    EXPECT_GT(signalsWhileWaiting, 0) << "no signal came while the program waited";
}

// ioctl: every terminal call (the settings, the flush, the foreground
// group); write: paste marking, the prompt and its line end; pselect6 and
// read: the wait; rt_sigprocmask: the signal masks around each wait. Every
// fault signal has the same handler. An ending signal or a continue that
// comes at a write waits, blocked, for the next wait.
INSTANTIATE_TEST_SUITE_P(
    Pause, InjectionTest,
    ::testing::Values(InjectionCase{"FaultAtTerminalCalls", "ioctl", "SIGSEGV"},
                      InjectionCase{"FaultAtWrites", "write", "SIGSEGV"},
                      InjectionCase{"FaultAtWaits", "pselect6", "SIGSEGV"},
                      InjectionCase{"FaultAtReads", "read", "SIGSEGV"},
                      InjectionCase{"FaultAtSignalMasks", "rt_sigprocmask", "SIGSEGV"},
                      InjectionCase{"EndingSignalAtWrites", "write", "SIGTERM"},
                      InjectionCase{"ContinueAtWrites", "write", "SIGCONT"}),
    ::testing::PrintToStringParamName());

struct FailureCase {
    const char* name;
    const char* call;  // the system call that fails from some entry on
    const char* error; // as strace names it
    bool once;         // only at that entry, as where a terminal refuses one call
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailureTest : public UnderStraceTest, public ::testing::WithParamInterface<FailureCase> {};

// The call fails from its every entry in turn on, as on a terminal that is
// gone, or at that entry alone; the sweep ends at the first run in which
// none failed. The program ends with status 0: it neither spins nor waits
// for a key that cannot come. Where the terminal's own calls work, it is
// handed back as it was found.
TEST_P(FailureTest, AFailingCallEndsTheWaitWithStatusZero) {
    const FailureCase& failure = GetParam();
    const std::string call = failure.call;
    // Only the calls on the terminal: the sanitizers' run-time library
    // reads and writes files and pipes of its own.
    const std::string onTheTerminal = call == "read" ? "/dev/tty" : terminal.slaveName();
    for (int nth = 1;; ++nth) {
        ASSERT_LT(nth, 500) << "every run met a failure";
        shell.reset();
        ASSERT_NO_FATAL_FAILURE(
            startJob(underStrace(log, call,
                                 std::string("error=") + failure.error +
                                     ":when=" + std::to_string(nth) + (failure.once ? "" : "+"),
                                 onTheTerminal),
                     Start::foreground, markingTerminalUnderStrace));
        const InjectedRun run = runWithKeys();
        const std::string where = " with " + call + " failing " + (failure.once ? "at" : "from") +
                                  " its #" + std::to_string(nth);
        ASSERT_EQ(run.report.kind, Kind::ended) << where << ": " << describe(run.report);
        ASSERT_TRUE(exitedWithZero(run.report.status))
            << where << ": " << describeStatus(run.report.status);
        terminal.inputLeftOver(); // a key the program could not read
        if (call != "ioctl") {
            ASSERT_TRUE(terminal.hasInitialSettings()) << where;
        }
        if (call != "ioctl" && call != "write") {
            ASSERT_FALSE(leavesPastesMarked(run.screen)) << "pastes still marked" << where;
        }
        if (!injected(log)) {
            break;
        }
    }
    std::remove(log.c_str());
}

// EIO is what a terminal that hung up gives; pselect has no such error,
// and fails for want of kernel memory.
INSTANTIATE_TEST_SUITE_P(Pause, FailureTest,
                         ::testing::Values(FailureCase{"AtATerminalCall", "ioctl", "EIO", true},
                                           FailureCase{"FromAWriteOn", "write", "EIO", false},
                                           FailureCase{"FromAWaitOn", "pselect6", "ENOMEM", false},
                                           FailureCase{"FromAReadOn", "read", "EIO", false}),
                         ::testing::PrintToStringParamName());

} // namespace
