// The built-in "pause", met as a person meets it: on a terminal, started by
// a shell with job control.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "job_shell.h"
#include "terminal.h"

namespace {

using namespace std::chrono_literals;
using Kind = JobShell::Report::Kind;
using Start = JobShell::Start;

const std::string prompt = "Press any key to continue . . . ";
const std::string traceOnScreen = onScreen(readFile(SELECTION_SORT_EXPECTED_OUTPUT));
// Long enough for a program that does not wait to have ended.
constexpr auto stillWaiting = 200ms;

// Bracketed paste mode: what the program sends a terminal that can mark
// pastes, and how such a terminal marks one.
const std::vector<std::string> markingTerminal{"TERM=xterm"};
const std::string marksOn = "\x1b[?2004h";
const std::string marksOff = "\x1b[?2004l";
std::string marked(const std::string& paste) { return "\x1b[200~" + paste + "\x1b[201~"; }

// The program as the only process of its job, so that a signal can be sent
// to it alone.
const std::vector<std::string> program{SELECTION_SORT_EXE};
// Runs `script` in /bin/sh with the program's path as $0, so that no path
// is ever quoted into shell text.
std::vector<std::string> inShell(const std::string& script,
                                 const std::vector<std::string>& args = {}) {
    std::vector<std::string> command{"/bin/sh", "-c", script, SELECTION_SORT_EXE};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The program inside a shell of the same process group: a key that the
// terminal turned into a signal would end the shell too, and "after" would
// never show.
const std::vector<std::string> programThenEcho = inShell("\"$0\"; echo after $?");
const std::string echoOnScreen = "after 0\r\n";
// Then a shell reads the terminal: whatever the program left would run
// there. (+i: not interactive, so no prompts.)
const std::vector<std::string> programThenShell = inShell("\"$0\"; echo after $?; exec /bin/sh +i");

std::string describe(const JobShell::Report& report) {
    switch (report.kind) {
    case Kind::none:
        return "nothing happened";
    case Kind::stopped:
        return "stopped by signal " + std::to_string(report.status);
    case Kind::continued:
        return "continued by someone else";
    case Kind::tookTerminal:
        return "the shell took the terminal";
    case Kind::ended:
        return describeStatus(report.status);
    }
    return "?";
}

class PauseTest : public ::testing::Test {
  public:
    void SetUp() override {
        if (terminal.unavailable()) {
            GTEST_SKIP() << "this host has no pseudo-terminals (" << terminal.error() << ")";
        }
        ASSERT_EQ(terminal.error(), "");
    }

    // Starts `command` as a job of a shell on the terminal, with nothing in
    // its environment but the decoy pause first on PATH, and `more`. Call
    // with ASSERT_NO_FATAL_FAILURE: nothing may be sent to a job that was
    // never started.
    void startJob(const std::vector<std::string>& command, Start start = Start::foreground,
                  const std::vector<std::string>& more = {}) {
        std::vector<std::string> environment{std::string("PATH=") + SELECTION_SORT_FAKE_PAUSE_DIR};
        environment.insert(environment.end(), more.begin(), more.end());
        ASSERT_EQ(shell.emplace(terminal, command, environment, start).error(), "");
    }

    // The trace, then `shown` (the prompt as the terminal gets it), then
    // the wait.
    void seePromptAfterTrace(const std::string& shown = prompt) {
        std::string screen;
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, shown)) << "no prompt; the screen shows:\n"
                                                                << screen;
        EXPECT_EQ(screen, traceOnScreen + shown);
        ASSERT_TRUE(waiting());
    }

    // The prompt again after the program was continued in the foreground,
    // after `lineEnd` if its line was not ended before; one key then ends
    // the wait.
    void seeFreshPromptThenEndWithAKey(const std::string& lineEnd = "\r\n") {
        std::string screen;
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt)) << "no new prompt: " << screen;
        EXPECT_EQ(screen, lineEnd + prompt);
        ASSERT_TRUE(waiting());
        terminal.type("x");
        EXPECT_TRUE(endedWithZero());
        EXPECT_EQ(terminal.readScreenNow(), "\r\n");
    }

    ::testing::AssertionResult waiting() {
        const JobShell::Report report = shell->nextReport(stillWaiting);
        if (report.kind == Kind::none) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "did not wait: " << describe(report);
    }

    ::testing::AssertionResult stoppedBy(int signal) {
        const JobShell::Report report = shell->nextReport();
        if (report.kind == Kind::stopped && report.status == signal) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "expected a stop by signal " << signal << ", but " << describe(report);
    }

    ::testing::AssertionResult endedWithZero() {
        const JobShell::Report report = shell->nextReport();
        if (report.kind != Kind::ended) {
            return ::testing::AssertionFailure() << "the program did not end: " << describe(report);
        }
        if (const ::testing::AssertionResult zero = exitedWithZero(report.status); !zero) {
            return zero;
        }
        const std::string err = shell->stderrText();
        if (!err.empty()) {
            return ::testing::AssertionFailure() << "it wrote to stderr: " << err;
        }
        return ::testing::AssertionSuccess();
    }

    // The end of every wait that a person sees: settings back as they were
    // and nothing typed left over for the shell.
    void expectTerminalHandedBack() const {
        EXPECT_TRUE(terminal.hasInitialSettings());
        EXPECT_FALSE(terminal.inputLeftOver()) << "input was left for the shell";
    }

    // After programThenShell's wait: the program ended its line, then wrote
    // `handingBack`, and the shell that reads the terminal next finds
    // nothing of what was typed.
    void expectNothingReachesTheShell(const std::string& handingBack) {
        std::string screen;
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, echoOnScreen)) << screen;
        EXPECT_EQ(screen, "\r\n" + handingBack + echoOnScreen);
        screen = whatTheShellShows();
        EXPECT_EQ(screen.find("RAN_42"), std::string::npos) << "input ran in the shell: " << screen;
        EXPECT_TRUE(terminal.hasInitialSettings());
    }

    // A last command shows that the shell read the terminal; then Ctrl-D
    // ends it. Returns all it showed since its first line.
    std::string whatTheShellShows() {
        terminal.type("echo DONE_$((1+1))\r\x04");
        EXPECT_TRUE(endedWithZero());
        std::string screen = terminal.readScreenNow();
        EXPECT_NE(screen.find("DONE_2"), std::string::npos) << "the shell read nothing: " << screen;
        return screen;
    }

    PseudoTerminal terminal;
    std::optional<JobShell> shell;
};

struct KeyCase {
    const char* name;
    std::string keys; // typed at the prompt, all at once
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyTest : public PauseTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, OneKeyEndsTheWaitUnechoedAndHandsTheTerminalBack) {
    ASSERT_NO_FATAL_FAILURE(startJob(programThenEcho));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    terminal.type(GetParam().keys);
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n" + echoOnScreen)
        << "the key was echoed, the line not ended, or the key ended more than the program";
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(
    Pause, KeyTest,
    ::testing::Values(KeyCase{"Letter", "x"}, KeyCase{"Enter", "\r"}, KeyCase{"CtrlC", "\x03"},
                      KeyCase{"CtrlBackslash", "\x1c"}, KeyCase{"CtrlZ", "\x1a"},
                      KeyCase{"CtrlS", "\x13"}, KeyCase{"CtrlQ", "\x11"}, KeyCase{"CtrlV", "\x16"},
                      KeyCase{"CtrlO", "\x0f"}, KeyCase{"CtrlD", "\x04"},
                      KeyCase{"ArrowKey", "\x1b[A"}, KeyCase{"MultibyteCharacter", "\xe5\x8e\x9f"}),
    ::testing::PrintToStringParamName());

// Shell commands, each of which would show "RAN_42" if a shell ran it; the
// text itself, echoed, never does.
const std::string pastedLine = "echo RAN_$((6*7))\r";
constexpr std::size_t KiB = 1024;

std::string pasteOf(std::size_t bytes) {
    std::string paste;
    while (paste.size() < bytes) {
        paste += pastedLine;
    }
    paste.resize(bytes);
    return paste;
}

std::vector<std::string> inChunks(const std::string& text, std::size_t size) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < text.size(); at += size) {
        chunks.push_back(text.substr(at, size));
    }
    return chunks;
}

struct PasteCase {
    const char* name;
    std::size_t bytes;
    std::size_t chunk; // bytes per write
    std::chrono::microseconds gap;
    bool marked; // by a terminal that was asked to (TERM set)
    friend void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }
};

class PasteTest : public PauseTest, public ::testing::WithParamInterface<PasteCase> {};

// Pasted at the prompt: the paste is the key, and none of it is left.
TEST_P(PasteTest, NothingReachesTheShell) {
    const PasteCase& paste = GetParam();
    ASSERT_NO_FATAL_FAILURE(startJob(programThenShell, Start::foreground,
                                     paste.marked ? markingTerminal : std::vector<std::string>{}));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(paste.marked ? marksOn + prompt : prompt));

    const std::string text = paste.marked ? marked(pasteOf(paste.bytes)) : pasteOf(paste.bytes);
    Typist typist(terminal, inChunks(text, paste.chunk), paste.gap);
    ASSERT_TRUE(typist.finished()) << "the terminal took no more of the paste";
    expectNothingReachesTheShell(paste.marked ? marksOff : "");
}

INSTANTIATE_TEST_SUITE_P(
    Pause, PasteTest,
    ::testing::Values(PasteCase{"OneLine", pastedLine.size(), 4096, 0us, false},
                      PasteCase{"OneWriteOf5KiB", 5 * KiB, 5 * KiB, 0us, false},
                      PasteCase{"OneWriteOf64KiB", 64 * KiB, 64 * KiB, 0us, false},
                      PasteCase{"TwoPiecesAsOverSsh", 920, 512, 3ms, false},
                      PasteCase{"PacketsOf1448Bytes", 64 * KiB, 1448, 2ms, false},
                      PasteCase{"AByteAtATime", 400, 1, 500us, false},
                      // Slower than any quiet interval: only the end marker ends these.
                      PasteCase{"MarkedAByteAMillisecond", 3 * KiB, 1, 1ms, true},
                      PasteCase{"MarkedInPacketsAsOverASlowLink", 3 * KiB, KiB, 800ms, true}),
    ::testing::PrintToStringParamName());

// The cases above would see a pasted line that ran: with no program
// waiting, the same lines do run in the same shell.
TEST_F(PauseTest, APasteWithNoProgramWaitingRunsInTheShell) {
    ASSERT_NO_FATAL_FAILURE(startJob(inShell("echo after 0; exec /bin/sh +i")));
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, echoOnScreen)) << screen;
    terminal.type(pasteOf(20 * pastedLine.size()));
    screen = whatTheShellShows();
    EXPECT_NE(screen.find("RAN_42"), std::string::npos)
        << "the pasted lines did not run: " << screen;
}

// A marked paste at the prompt, typed a byte a millisecond: about a second
// for 1 KiB. A signal comes a third of a second into it.
constexpr auto intoThePaste = 300ms;
Typist pasteSlowly(const PseudoTerminal& terminal, std::size_t bytes) {
    return Typist(terminal, inChunks(marked(pasteOf(bytes)), 1), 1ms);
}

struct PasteInFlightCase {
    const char* name;
    int signal;
    friend void PrintTo(const PasteInFlightCase& c, std::ostream* os) { *os << c.name; }
};

class PasteInFlightTest : public PauseTest,
                          public ::testing::WithParamInterface<PasteInFlightCase> {};

// The terminal is not handed back in the middle of a paste: a stop or an
// ending signal takes effect once the paste has ended, so that none of it
// is left for the shell, now or while the program is stopped.
TEST_P(PasteInFlightTest, TheSignalWaitsForThePasteToEnd) {
    const int signal = GetParam().signal;
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    Typist typist = pasteSlowly(terminal, KiB);
    std::this_thread::sleep_for(intoThePaste);
    kill(shell->job(), signal);
    ASSERT_TRUE(typist.finished()) << "the terminal took no more of the paste";
    if (signal == SIGTSTP) {
        ASSERT_TRUE(stoppedBy(SIGTSTP));
        EXPECT_FALSE(terminal.inputLeftOver())
            << "the shell gets the paste while it holds the terminal";
        shell->foreground();
    }
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n" + marksOff);
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(Pause, PasteInFlightTest,
                         ::testing::Values(PasteInFlightCase{"Terminate", SIGTERM},
                                           PasteInFlightCase{"Interrupt", SIGINT},
                                           PasteInFlightCase{"TerminalStop", SIGTSTP}),
                         ::testing::PrintToStringParamName());

struct PasteCutShortCase {
    const char* name;
    int signal;
    std::size_t bytes; // of the paste
    friend void PrintTo(const PasteCutShortCase& c, std::ostream* os) { *os << c.name; }
};

class PasteCutShortTest : public PauseTest,
                          public ::testing::WithParamInterface<PasteCutShortCase> {};

// A hang-up leaves no terminal to protect, and a paste that goes on for
// long must not hold off an ending signal for more than two seconds.
TEST_P(PasteCutShortTest, TheSignalEndsTheWaitBeforeThePasteEnds) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    Typist typist = pasteSlowly(terminal, GetParam().bytes);
    std::this_thread::sleep_for(intoThePaste);
    kill(shell->job(), GetParam().signal);
    EXPECT_TRUE(endedWithZero());
    EXPECT_TRUE(typist.typing()) << "the wait ended only with the paste";
    EXPECT_TRUE(typist.finished());
    const std::string lineEnded = "\r\n" + marksOff;
    EXPECT_EQ(terminal.readScreenNow().substr(0, lineEnded.size()), lineEnded)
        << "(the rest of the paste, echoed, follows)";
    EXPECT_TRUE(terminal.hasInitialSettings());
}

INSTANTIATE_TEST_SUITE_P(Pause, PasteCutShortTest,
                         ::testing::Values(PasteCutShortCase{"HangupAtOnce", SIGHUP, KiB},
                                           PasteCutShortCase{"TerminateAfterTwoSeconds", SIGTERM,
                                                             5 * KiB}),
                         ::testing::PrintToStringParamName());

// A stop that could wait no longer for a paste: after fg the rest of the
// paste is still known for the paste's, and is discarded up to its end
// marker; the key has come, so the wait then ends.
TEST_F(PauseTest, TheRestOfAPasteIsDiscardedAfterAStopAndFg) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    Typist typist = pasteSlowly(terminal, 5 * KiB);
    std::this_thread::sleep_for(intoThePaste);
    kill(shell->job(), SIGTSTP);
    ASSERT_TRUE(stoppedBy(SIGTSTP));
    EXPECT_TRUE(typist.typing()) << "the paste ended before the stop";
    shell->foreground();
    ASSERT_TRUE(typist.finished()) << "the terminal took no more of the paste";
    EXPECT_TRUE(endedWithZero());
    const std::string lineEnded = "\r\n" + marksOff;
    EXPECT_EQ(terminal.readScreenNow().substr(0, lineEnded.size()), lineEnded)
        << "(what was typed while the shell held the terminal, echoed, follows)";
    expectTerminalHandedBack();
}

struct TypeaheadCase {
    const char* name;
    std::size_t bytes;
    std::size_t chunk; // bytes per write
    std::chrono::microseconds gap;
    friend void PrintTo(const TypeaheadCase& c, std::ostream* os) { *os << c.name; }
};

class TypeaheadTest : public PauseTest, public ::testing::WithParamInterface<TypeaheadCase> {};

// Typed while the program starts and writes its trace: none of it is the
// key, and none of it is left after the key.
TEST_P(TypeaheadTest, IsNoKeyAndNothingReachesTheShell) {
    const TypeaheadCase& typeahead = GetParam();
    std::vector<std::string> chunks = inChunks(pasteOf(typeahead.bytes), typeahead.chunk);
    // As much as the terminal takes before the program starts, the rest
    // while it starts. (No thread runs while the job is forked.)
    chunks.front().erase(0, terminal.typeUntil(chunks.front(), Clock::now()));
    ASSERT_NO_FATAL_FAILURE(startJob(programThenShell));
    Typist typist(terminal, chunks, typeahead.gap);
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt)) << "no prompt: " << screen;
    ASSERT_TRUE(typist.finished()) << "the terminal took no more typeahead";
    ASSERT_TRUE(waiting());

    terminal.type("x");
    expectNothingReachesTheShell("");
}

INSTANTIATE_TEST_SUITE_P(Pause, TypeaheadTest,
                         ::testing::Values(TypeaheadCase{"OneWriteOf9KiB", 9 * KiB, 9 * KiB, 0us},
                                           TypeaheadCase{"OneWriteOf64KiB", 64 * KiB, 64 * KiB,
                                                         0us},
                                           TypeaheadCase{"InPackets", 16 * KiB, 1448, 2ms}),
                         ::testing::PrintToStringParamName());

struct TermCase {
    const char* name;
    std::vector<std::string> environment;
    bool marks; // whether the terminal is asked to mark pastes
    friend void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }
};

class TermTest : public PauseTest, public ::testing::WithParamInterface<TermCase> {};

// (Every other case runs with no TERM at all, and sees no escape sequence.)
TEST_P(TermTest, PastesAreMarkedOnlyWhileTheWaitLastsAndOnlyOnATerminalThatCanShowEscapes) {
    ASSERT_NO_FATAL_FAILURE(startJob(programThenEcho, Start::foreground, GetParam().environment));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(GetParam().marks ? marksOn + prompt : prompt));

    terminal.type("x");
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n" + (GetParam().marks ? marksOff : "") + echoOnScreen);
}

INSTANTIATE_TEST_SUITE_P(Pause, TermTest,
                         ::testing::Values(TermCase{"Xterm", {"TERM=xterm"}, true},
                                           TermCase{"Linux", {"TERM=linux"}, true},
                                           TermCase{"Dumb", {"TERM=dumb"}, false},
                                           TermCase{"Empty", {"TERM="}, false}),
                         ::testing::PrintToStringParamName());

struct WayOutCase {
    const char* name;
    // Ends the wait, one way or another, and says what became of the job;
    // what it reads of the screen goes to its second argument.
    std::function<::testing::AssertionResult(PauseTest&, std::string&)> leave;
    std::string screenAfter;
    friend void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }
};

class WayOutTest : public PauseTest, public ::testing::WithParamInterface<WayOutCase> {};

// Pastes are marked while the program waits, and only then, however it
// stops waiting.
TEST_P(WayOutTest, PastesAreNoLongerMarkedAfterwards) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    std::string screen;
    EXPECT_TRUE(GetParam().leave(*this, screen));
    EXPECT_TRUE(terminal.readScreenUntilEnd(screen, GetParam().screenAfter));
    EXPECT_EQ(screen, GetParam().screenAfter);
    EXPECT_TRUE(terminal.hasInitialSettings());
}

::testing::AssertionResult diedBy(PauseTest& test, int signal) {
    const JobShell::Report report = test.shell->nextReport();
    if (report.kind == Kind::ended && WIFSIGNALED(report.status) &&
        WTERMSIG(report.status) == signal) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << describe(report);
}

// Stops the waiting program with `signal`, then continues it: with fg to
// a fresh prompt (read into `screen`) and a key, with bg to the end of the
// wait.
::testing::AssertionResult stopAndContinue(PauseTest& test, int signal, JobShell::Order order,
                                           std::string& screen) {
    kill(test.shell->job(), signal);
    if (auto stopped = test.stoppedBy(signal); !stopped) {
        return stopped;
    }
    if (order == JobShell::Order::background) {
        test.shell->background();
        return test.endedWithZero();
    }
    test.shell->foreground();
    test.terminal.readScreenUntilEnd(screen, prompt);
    test.terminal.type("x");
    return test.endedWithZero();
}

INSTANTIATE_TEST_SUITE_P(
    Pause, WayOutTest,
    ::testing::Values(WayOutCase{"Key",
                                 [](PauseTest& test, std::string& /*screen*/) {
                                     test.terminal.type("x");
                                     return test.endedWithZero();
                                 },
                                 "\r\n" + marksOff},
                      WayOutCase{"EndingSignal",
                                 [](PauseTest& test, std::string& /*screen*/) {
                                     kill(test.shell->job(), SIGTERM);
                                     return test.endedWithZero();
                                 },
                                 "\r\n" + marksOff},
                      WayOutCase{"FaultSignal",
                                 [](PauseTest& test, std::string& /*screen*/) {
                                     kill(test.shell->job(), SIGSEGV);
                                     return diedBy(test, SIGSEGV);
                                 },
                                 marksOff},
                      // Marked again with the fresh prompt, unmarked again after the key.
                      WayOutCase{"StopThenFg",
                                 [](PauseTest& test, std::string& screen) {
                                     return stopAndContinue(test, SIGTSTP,
                                                            JobShell::Order::foreground, screen);
                                 },
                                 "\r\n" + marksOff + marksOn + prompt + "\r\n" + marksOff},
                      WayOutCase{"StopThenBg",
                                 [](PauseTest& test, std::string& screen) {
                                     return stopAndContinue(test, SIGTSTP,
                                                            JobShell::Order::background, screen);
                                 },
                                 "\r\n" + marksOff},
                      // Nobody has set the terminal since: dash's case.
                      WayOutCase{"SigstopThenBg",
                                 [](PauseTest& test, std::string& screen) {
                                     return stopAndContinue(test, SIGSTOP,
                                                            JobShell::Order::background, screen);
                                 },
                                 marksOff}),
    ::testing::PrintToStringParamName());

struct SignalCase {
    const char* name;
    int signal; // sent to the program while it waits
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class SignalTest : public PauseTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, EndsTheWaitWithStatusZeroAndHandsTheTerminalBack) {
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    kill(shell->job(), GetParam().signal);
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n");
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(
    Pause, SignalTest,
    ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                      SignalCase{"Hangup", SIGHUP}, SignalCase{"Quit", SIGQUIT},
                      SignalCase{"User1", SIGUSR1}, SignalCase{"User2", SIGUSR2},
                      SignalCase{"Alarm", SIGALRM}, SignalCase{"VirtualAlarm", SIGVTALRM},
                      SignalCase{"Profiling", SIGPROF}, SignalCase{"CpuLimit", SIGXCPU}),
    ::testing::PrintToStringParamName());

class FaultTest : public PauseTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FaultTest, EndsByTheSignalAfterHandingTheTerminalBack) {
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    kill(shell->job(), GetParam().signal);
    EXPECT_TRUE(diedBy(*this, GetParam().signal));
    EXPECT_TRUE(terminal.hasInitialSettings());
}

INSTANTIATE_TEST_SUITE_P(Pause, FaultTest,
                         ::testing::Values(SignalCase{"SegmentationFault", SIGSEGV},
                                           SignalCase{"BusError", SIGBUS},
                                           SignalCase{"ArithmeticError", SIGFPE},
                                           SignalCase{"IllegalInstruction", SIGILL},
                                           SignalCase{"Trap", SIGTRAP},
                                           SignalCase{"BadSystemCall", SIGSYS}),
                         ::testing::PrintToStringParamName());

TEST_F(PauseTest, OtherSignalsLeaveTheWaitAlone) {
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    for (const int signal : {SIGWINCH, SIGCHLD, SIGURG}) {
        kill(shell->job(), signal);
    }
    EXPECT_TRUE(waiting());
    EXPECT_EQ(terminal.readScreenNow(), "");
    terminal.type("x");
    EXPECT_TRUE(endedWithZero());
    expectTerminalHandedBack();
}

struct SuspendCase {
    const char* name;
    int signal; // stops the program while it waits
    // Whether the program sees the stop coming, and so hands the terminal
    // back and ends the prompt's line before it stops.
    bool seen;
    // What starts the program ($0); empty for the program itself.
    std::string script;
    // A command the script needs that not every system has; empty if none.
    std::string needs;
    friend void PrintTo(const SuspendCase& c, std::ostream* os) { *os << c.name; }
};

// The job shell restores no mode of its own, so whatever the program leaves
// on the terminal while stopped is what the user gets.
class SuspendTest : public PauseTest, public ::testing::WithParamInterface<SuspendCase> {
  public:
    void SetUp() override {
        PauseTest::SetUp();
        const std::string& needs = GetParam().needs;
        if (!IsSkipped() && !needs.empty() &&
            std::system((needs + " >/dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << "this system cannot run `" << needs << "`";
        }
    }

    void startAndStop() {
        const std::string& script = GetParam().script;
        ASSERT_NO_FATAL_FAILURE(startJob(script.empty() ? program : inShell(script)));
        ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());
        kill(shell->job(), GetParam().signal);
        ASSERT_TRUE(stoppedBy(GetParam().signal));
        if (GetParam().seen) {
            EXPECT_TRUE(terminal.hasInitialSettings()) << "while stopped";
            // Or the shell's "Stopped" would land on the prompt's line.
            EXPECT_EQ(terminal.readScreenNow(), "\r\n") << "the line was not ended before the stop";
        }
        EXPECT_FALSE(terminal.readerGetsEndOfInput()) << "a shell reading now would exit";
    }

    // After fg: the prompt again, on a line of its own, with no empty line
    // before it; one key then ends the wait.
    void seeFreshPromptThenEndWithAKey() {
        PauseTest::seeFreshPromptThenEndWithAKey(GetParam().seen ? "" : "\r\n");
    }

    // What a user's stty while the program is stopped would leave.
    termios userSettings() const {
        termios changed = terminal.initialSettings();
        changed.c_cc[VINTR] = 0x07;  // ^G
        changed.c_cc[VERASE] = 0x08; // ^H
        return changed;
    }
};

TEST_P(SuspendTest, AfterFgTheWaitGoesOnWithAFreshPrompt) {
    ASSERT_NO_FATAL_FAILURE(startAndStop());

    shell->foreground();
    ASSERT_NO_FATAL_FAILURE(seeFreshPromptThenEndWithAKey());
    expectTerminalHandedBack();
}

TEST_P(SuspendTest, AfterBgTheWaitEndsAndTheTerminalIsHandedBack) {
    ASSERT_NO_FATAL_FAILURE(startAndStop());

    shell->background();
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "");
    EXPECT_TRUE(terminal.hasInitialSettings());
}

TEST_P(SuspendTest, SettingsChangedWhileStoppedAreKeptAfterFg) {
    ASSERT_NO_FATAL_FAILURE(startAndStop());
    terminal.changeSettings(userSettings());

    shell->foreground();
    ASSERT_NO_FATAL_FAILURE(seeFreshPromptThenEndWithAKey());
    EXPECT_TRUE(terminal.hasSettings(userSettings()));
}

TEST_P(SuspendTest, SettingsChangedWhileStoppedAreLeftAloneAfterBg) {
    ASSERT_NO_FATAL_FAILURE(startAndStop());
    terminal.changeSettings(userSettings());

    shell->background();
    EXPECT_TRUE(endedWithZero());
    EXPECT_TRUE(terminal.hasSettings(userSettings()));
}

// SIGSTOP cannot be seen; only the continue tells the program. A parent may
// start it with SIGCONT ignored or blocked: it is continued all the same,
// and has to know.
INSTANTIATE_TEST_SUITE_P(Pause, SuspendTest,
                         ::testing::Values(SuspendCase{"TerminalStop", SIGTSTP, true, "", ""},
                                           SuspendCase{"TerminalInput", SIGTTIN, true, "", ""},
                                           SuspendCase{"TerminalOutput", SIGTTOU, true, "", ""},
                                           SuspendCase{"Stop", SIGSTOP, false, "", ""},
                                           SuspendCase{"StopWithContinueIgnored", SIGSTOP, false,
                                                       "trap '' CONT; exec \"$0\"", ""},
                                           SuspendCase{
                                               "StopWithContinueBlocked", SIGSTOP, false,
                                               "exec /usr/bin/env --block-signal=CONT \"$0\"",
                                               "/usr/bin/env --block-signal=CONT true"}),
                         ::testing::PrintToStringParamName());

struct NoStopCase {
    const char* name;
    Start start;
    int signal;              // sent while the program waits
    std::string screenAfter; // what that shows
    friend void PrintTo(const NoStopCase& c, std::ostream* os) { *os << c.name; }
};

class NoStopTest : public PauseTest, public ::testing::WithParamInterface<NoStopCase> {};

// The prompt is never written twice on one line. A continue with no stop
// the program could see may follow a SIGSTOP, which cannot be caught, and a
// shell may have written over the screen since: the prompt comes again on
// a line of its own. A stop the kernel dropped is no stop: the prompt
// stands.
TEST_P(NoStopTest, TheWaitGoesOnAndThePromptIsNotRepeatedOnItsLine) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, GetParam().start));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    kill(shell->job(), GetParam().signal);
    std::string screen;
    if (!GetParam().screenAfter.empty()) {
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, GetParam().screenAfter)) << screen;
    }
    ASSERT_TRUE(waiting());
    EXPECT_EQ(screen + terminal.readScreenNow(), GetParam().screenAfter);
    terminal.type("x");
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n");
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(Pause, NoStopTest,
                         ::testing::Values(NoStopCase{"StrayContinue", Start::foreground, SIGCONT,
                                                      "\r\n" + prompt},
                                           NoStopCase{"StopDroppedForASessionLeader",
                                                      Start::sessionLeader, SIGTSTP, ""}),
                         ::testing::PrintToStringParamName());

// A stop closely followed by a continue: the continue lands anywhere on the
// program's way from the stop being sent to the stop being carried out. It
// either cancels the stop or continues the stopped program; it must never
// be lost and leave the program stopped for good. Gaps of 100-450 us span
// that way. The shell leaves the terminal with the stopped job, so that the
// wait goes on after each try.
TEST_F(PauseTest, AStopCloselyFollowedByAContinueNeverLeavesTheProgramStopped) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foregroundEvenWhenStopped));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());
    constexpr int tries = 2000;
    for (int k = 0; k < tries; ++k) {
        const auto gap = 100us + 350us * k / tries;
        kill(shell->job(), SIGTSTP);
        const auto until = Clock::now() + gap;
        while (Clock::now() < until) {
        }
        kill(shell->job(), SIGCONT);
        // A stop the shell saw, now or from an earlier try, is followed by
        // the continue that came after it.
        for (JobShell::Report report = shell->nextReport(5ms); report.kind != Kind::none;
             report = shell->nextReport(5ms)) {
            ASSERT_EQ(report.kind, Kind::stopped) << describe(report);
            ASSERT_EQ(shell->nextReport().kind, Kind::continued)
                << "stopped for good by a stop " << gap.count() << " us before its continue";
        }
        terminal.readScreenNow(); // the prompts it writes again
    }
    kill(shell->job(), SIGTERM);
    EXPECT_TRUE(endedWithZero());
}

// The shell takes the terminal back without a signal to the job when it
// sees a stop only after a continue that came close behind has let the job
// run on. A key typed then is the shell's: the program must not read it
// (it would be stopped by SIGTTIN), and its wait ends as after bg.
TEST_F(PauseTest, AKeyTypedAfterTheShellTookTheTerminalSilentlyIsLeftForTheShell) {
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    shell->takeTerminal();
    ASSERT_EQ(shell->nextReport().kind, Kind::tookTerminal);
    terminal.type("x");
    EXPECT_TRUE(endedWithZero());
    // The terminal echoes the key itself if the program saw first that it
    // lost the terminal, and handed it back.
    const std::string screen = terminal.readScreenNow();
    EXPECT_TRUE(screen.empty() || screen == "x") << screen;
    EXPECT_TRUE(terminal.hasInitialSettings());
    EXPECT_TRUE(terminal.inputLeftOver()) << "the shell's key was taken";
}

// The second starts once the first waits, so it finds the first one's pause
// mode on the terminal; then the first is ended. Each hands the terminal
// back only while it still holds that one's own mode, so the second does
// not put the first one's pause mode back.
TEST_F(PauseTest, TwoOnOneTerminalLeaveItAsTheyFoundIt) {
    ASSERT_NO_FATAL_FAILURE(startJob(inShell("trap : USR1; trap 'kill $first' USR2;"
                                             "\"$0\" </dev/tty & first=$!; wait $first;"
                                             "\"$0\" </dev/tty & wait $!; wait")));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());
    kill(shell->job(), SIGUSR1);
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    kill(shell->job(), SIGUSR2);
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, "\r\n")) << "the first did not end";
    EXPECT_TRUE(terminal.hasInitialSettings());
    // With Enter: the first one restored canonical input.
    terminal.type("y\r");
    EXPECT_TRUE(endedWithZero());
    expectTerminalHandedBack();
}

struct NoWaitCase {
    const char* name;
    Start start;
    const char* script; // starts the program ($0); $1 is the terminal's name
    bool traceShown;    // on the terminal
    friend void PrintTo(const NoWaitCase& c, std::ostream* os) { *os << c.name; }
};

class NoWaitTest : public PauseTest, public ::testing::WithParamInterface<NoWaitCase> {};

// Nobody can answer, so there is no prompt, no escape sequence and no
// wait: the output is exactly the trace.
TEST_P(NoWaitTest, EndsAtOnceAndLeavesTheTerminalAlone) {
    ASSERT_NO_FATAL_FAILURE(
        startJob(inShell(GetParam().script, {terminal.slaveName()}), GetParam().start));
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), GetParam().traceShown ? traceOnScreen : "");
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(
    Pause, NoWaitTest,
    ::testing::Values(
        NoWaitCase{"BackgroundJob", Start::background, "exec \"$0\"", true},
        NoWaitCase{"InputNotATerminal", Start::foreground, "exec \"$0\" </dev/null", true},
        NoWaitCase{"OutputNotATerminal", Start::foreground, "\"$0\" | /bin/cat", true},
        NoWaitCase{"InputOpenForWritingOnly", Start::foreground, "exec \"$0\" 0>\"$1\"", true},
        NoWaitCase{"OutputOpenForReadingOnly", Start::foreground, "exec \"$0\" 1<\"$1\"", false}),
    ::testing::PrintToStringParamName());

} // namespace
