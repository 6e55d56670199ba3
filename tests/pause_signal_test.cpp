// The built-in "pause" under signals: those that end the wait, faults, those
// that come inside a paste, and how each way out leaves paste marking.
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <termios.h>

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

// A stop that waits for a paste gives way to an ending signal that comes
// after it: once the paste has ended the wait ends, and the program does not
// stop on its way out.
TEST_F(PauseTest, AnEndingSignalAfterAStopInAPasteEndsTheWaitWithNoStop) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    Typist typist = pasteSlowly(terminal, KiB);
    std::this_thread::sleep_for(intoThePaste);
    kill(shell->job(), SIGTSTP);
    std::this_thread::sleep_for(50ms);
    kill(shell->job(), SIGTERM);
    ASSERT_TRUE(typist.finished()) << "the terminal took no more of the paste";
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n" + marksOff);
    expectTerminalHandedBack();
}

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

// SIGKILL cannot be answered, so the pause mode stays on the terminal, and a
// shell with no line editor (dash) reads it in that mode. Its translation of
// Enter's CR stays too: a line typed with Enter runs, `reset` among them.
TEST_F(PauseTest, AfterSigkillALineTypedWithEnterRunsInTheShell) {
    ASSERT_NO_FATAL_FAILURE(startJob(programThenShell));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    ASSERT_GT(childOfTheJob(), 0) << "the shell's child cannot be found";
    kill(childOfTheJob(), SIGKILL);
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, "after 137\r\n")) << screen;
    terminal.type(pastedLine);
    EXPECT_TRUE(terminal.readScreenUntilEnd(screen, "RAN_42\r\n")) << "no line ended: " << screen;
    terminal.type("exit\r");
    // (Not endedWithZero: the shell says on stderr that its child was killed.)
    const JobShell::Report report = shell->nextReport();
    ASSERT_EQ(report.kind, Kind::ended) << describe(report);
    EXPECT_TRUE(exitedWithZero(report.status));
}

struct TranslationCase {
    const char* name;
    tcflag_t flag; // added to the shell's settings
    std::string typed;
    std::string readerGets;
    friend void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }
};

class AfterSigkillTest : public PauseTest, public ::testing::WithParamInterface<TranslationCase> {};

// The other translations the shell asked for stay as well: each changes a
// byte and drops none, so no key of the wait is lost to them.
TEST_P(AfterSigkillTest, TheShellsTranslationOfInputStays) {
    termios shells = terminal.initialSettings();
    shells.c_iflag |= GetParam().flag;
    terminal.changeSettings(shells);
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    kill(shell->job(), SIGKILL);
    ASSERT_TRUE(diedBy(SIGKILL));
    terminal.type(GetParam().typed);
    // Nothing is echoed in the pause mode: the input is there once it reads.
    std::string got;
    const Clock::time_point deadline = Clock::now() + patience;
    while (got.size() < GetParam().readerGets.size() && Clock::now() < deadline) {
        got += terminal.takeInput();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, GetParam().readerGets);
}

INSTANTIATE_TEST_SUITE_P(Pause, AfterSigkillTest,
                         ::testing::Values(TranslationCase{"NlToCr", INLCR, "\n", "\r"},
                                           TranslationCase{"StripTheEighthBit", ISTRIP, "\xe5",
                                                           "\x65"}),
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
