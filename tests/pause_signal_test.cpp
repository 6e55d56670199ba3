// The built-in "pause" under signals: those that end the wait, faults, those
// that come inside a paste, and how each way out leaves paste marking.
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "pause_fixture.h"

namespace {

using namespace std::chrono_literals;

struct SignalCase {
    const char* name;
    int signal; // sent to the program while it waits
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class PasteInFlightTest : public PauseTest, public ::testing::WithParamInterface<SignalCase> {};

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
                         ::testing::Values(SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Hangup", SIGHUP},
                                           SignalCase{"TerminalStop", SIGTSTP}),
                         ::testing::PrintToStringParamName());

class PasteCutShortTest : public PauseTest, public ::testing::WithParamInterface<SignalCase> {};

// A paste that goes on for long must not hold off an ending signal for
// more than two seconds.
TEST_P(PasteCutShortTest, TheSignalEndsTheWaitBeforeThePasteEnds) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    Typist typist = pasteSlowly(terminal, 5 * KiB);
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
                         ::testing::Values(SignalCase{"TerminateAfterTwoSeconds", SIGTERM},
                                           SignalCase{"HangupAfterTwoSeconds", SIGHUP}),
                         ::testing::PrintToStringParamName());

// A terminal that hangs up (the emulator closed, the connection lost) can
// no longer be read, so no paste is left to protect: the wait ends at once,
// even inside a paste that has not ended, and even with a SIGHUP already
// waiting for that paste to end. (A SIGHUP that comes once the wait is
// over takes its default action, as any signal then does.)
TEST_F(PauseTest, AHungUpTerminalEndsTheWaitAtOnceEvenInAPaste) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    terminal.type(startMarker + pasteOf(KiB));
    // Once the program has read the paste's start: a signal that came
    // first would find no paste to wait for.
    std::this_thread::sleep_for(intoThePaste);
    kill(shell->job(), SIGHUP);
    ASSERT_TRUE(waiting()) << "for the rest of the paste";
    terminal.hangUp();
    // Well within the two seconds a signal waits for a paste.
    const JobShell::Report report = shell->nextReport(1s);
    ASSERT_EQ(report.kind, Kind::ended) << describe(report);
    EXPECT_TRUE(exitedWithZero(report.status));
}

struct WayOutCase {
    const char* name;
    // Ends the wait, one way or another, and checks what became of the job
    // and what the terminal showed on the way.
    std::function<void(PauseTest&)> leave;
    std::string screenAfter; // what the terminal shows then
    friend void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }
};

class WayOutTest : public PauseTest, public ::testing::WithParamInterface<WayOutCase> {};

// Pastes are marked while the program waits, and only then, however it
// stops waiting.
TEST_P(WayOutTest, PastesAreNoLongerMarkedAfterwards) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    ASSERT_NO_FATAL_FAILURE(GetParam().leave(*this));
    EXPECT_EQ(terminal.readScreenNow(), GetParam().screenAfter);
    EXPECT_TRUE(terminal.hasInitialSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Pause, WayOutTest,
    ::testing::Values(WayOutCase{"Key",
                                 [](PauseTest& test) {
                                     test.terminal.type("x");
                                     EXPECT_TRUE(test.endedWithZero());
                                 },
                                 "\r\n" + marksOff},
                      WayOutCase{"EndingSignal",
                                 [](PauseTest& test) {
                                     kill(test.shell->job(), SIGTERM);
                                     EXPECT_TRUE(test.endedWithZero());
                                 },
                                 "\r\n" + marksOff},
                      WayOutCase{"FaultSignal",
                                 [](PauseTest& test) {
                                     kill(test.shell->job(), SIGSEGV);
                                     EXPECT_TRUE(test.diedBy(SIGSEGV));
                                 },
                                 marksOff},
                      // Unmarked at the stop, marked again with the fresh
                      // prompt, unmarked again after the key.
                      WayOutCase{"StopThenFg",
                                 [](PauseTest& test) {
                                     ASSERT_NO_FATAL_FAILURE(test.stop(SIGTSTP, "\r\n" + marksOff));
                                     test.fgThenEndWithAKey(marksOn + prompt, "\r\n" + marksOff);
                                 },
                                 ""},
                      WayOutCase{"StopThenBg",
                                 [](PauseTest& test) {
                                     ASSERT_NO_FATAL_FAILURE(test.stop(SIGTSTP, "\r\n" + marksOff));
                                     test.shell->background();
                                     EXPECT_TRUE(test.endedWithZero());
                                 },
                                 ""},
                      // Nobody has set the terminal since: dash's case.
                      WayOutCase{"SigstopThenBg",
                                 [](PauseTest& test) {
                                     ASSERT_NO_FATAL_FAILURE(test.stop(SIGSTOP));
                                     test.shell->background();
                                     EXPECT_TRUE(test.endedWithZero());
                                 },
                                 marksOff}),
    ::testing::PrintToStringParamName());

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
    EXPECT_TRUE(diedBy(GetParam().signal));
    EXPECT_TRUE(terminal.hasInitialSettings());
}

INSTANTIATE_TEST_SUITE_P(Pause, FaultTest,
                         ::testing::Values(SignalCase{"SegmentationFault", SIGSEGV},
                                           SignalCase{"BusError", SIGBUS},
                                           SignalCase{"ArithmeticError", SIGFPE},
                                           SignalCase{"IllegalInstruction", SIGILL},
                                           SignalCase{"Trap", SIGTRAP},
                                           SignalCase{"BadSystemCall", SIGSYS},
                                           // As abort() raises it.
                                           SignalCase{"Abort", SIGABRT}),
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

} // namespace
