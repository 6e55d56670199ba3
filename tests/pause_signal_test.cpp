// The built-in "pause" under signals: every signal the host has, those that
// come inside a paste, SIGKILL, and how each way out leaves paste marking.
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
    dueAtOnce();
    EXPECT_TRUE(endedWithZero());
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
                                     test.send(SIGTERM);
                                     EXPECT_TRUE(test.endedWithZero());
                                 },
                                 "\r\n" + marksOff},
                      WayOutCase{"FaultSignal",
                                 [](PauseTest& test) {
                                     test.send(SIGSEGV);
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

// SIGKILL cannot be answered, so the pause mode stays on the terminal, and a
// shell with no line editor (dash) reads it in that mode. Its translation of
// Enter's CR stays too: a line typed with Enter runs, `reset` among them.
TEST_F(PauseTest, AfterSigkillALineTypedWithEnterRunsInTheShell) {
    ASSERT_NO_FATAL_FAILURE(startJob(programThenShell));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    ASSERT_NO_FATAL_FAILURE(sendToTheProgram(SIGKILL));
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

// What a signal's default action does to a plain process.
enum class DefaultAction { ends, stops, nothing };

// The signal's name where it has one, for the case's name.
std::string nameOf(int signal) {
#define NAMED(s)                                                                                   \
    { s, #s }
    static const std::map<int, std::string> names{
        NAMED(SIGHUP),    NAMED(SIGINT),   NAMED(SIGQUIT), NAMED(SIGILL),  NAMED(SIGTRAP),
        NAMED(SIGABRT),   NAMED(SIGBUS),   NAMED(SIGFPE),  NAMED(SIGKILL), NAMED(SIGUSR1),
        NAMED(SIGSEGV),   NAMED(SIGUSR2),  NAMED(SIGPIPE), NAMED(SIGALRM), NAMED(SIGTERM),
        NAMED(SIGCHLD),   NAMED(SIGCONT),  NAMED(SIGSTOP), NAMED(SIGTSTP), NAMED(SIGTTIN),
        NAMED(SIGTTOU),   NAMED(SIGURG),   NAMED(SIGXCPU), NAMED(SIGXFSZ), NAMED(SIGVTALRM),
        NAMED(SIGPROF),   NAMED(SIGWINCH), NAMED(SIGIO),   NAMED(SIGSYS),
#ifdef SIGSTKFLT
        NAMED(SIGSTKFLT),
#endif
#ifdef SIGPWR
        NAMED(SIGPWR),
#endif
    };
#undef NAMED
    if (const auto named = names.find(signal); named != names.end()) {
        return named->second;
    }
#ifdef SIGRTMAX
    if (signal == SIGRTMAX) {
        return "SIGRTMAX";
    }
    if (signal >= SIGRTMIN) {
        return "SIGRTMIN" + (signal == SIGRTMIN ? "" : "plus" + std::to_string(signal - SIGRTMIN));
    }
#endif
    return "Signal" + std::to_string(signal);
}

// Whether a program can catch the signal here: the kernel refuses SIGKILL
// and SIGSTOP, and the C library the few it keeps for itself.
bool catchable(int signal) {
    struct sigaction handler {};
    struct sigaction kept {};
    handler.sa_handler = [](int) {};
    if (sigaction(signal, &handler, &kept) != 0) {
        return false;
    }
    sigaction(signal, &kept, nullptr);
    return true;
}

// The real-time signals are the last, where the host has them (macOS has
// none).
std::vector<int> everySignal() {
    std::vector<int> signals;
#ifdef SIGRTMAX
    const int last = SIGRTMAX;
#else
    const int last = NSIG - 1;
#endif
    for (int signal = 1; signal <= last; ++signal) {
        signals.push_back(signal);
    }
    return signals;
}

class EverySignalTest : public PauseTest, public ::testing::WithParamInterface<int> {
  public:
    // As the job shell sees it happen to a plain process.
    void seeDefaultActionOf(int signal, DefaultAction& action) {
        ASSERT_NO_FATAL_FAILURE(startJob({SELECTION_SORT_DEFAULT_SIGNALS}));
        std::string screen;
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, "ready\r\n")) << screen;
        kill(shell->job(), signal);
        const JobShell::Report report = shell->nextReport(stillWaiting);
        action = report.kind == Kind::ended     ? DefaultAction::ends
                 : report.kind == Kind::stopped ? DefaultAction::stops
                                                : DefaultAction::nothing;
    }
};

// Sent at the prompt, each signal does what the manual says of its kind,
// and its kind is what its default action does to a plain process on this
// host: one that would end the process ends the wait, with status 0 and the
// terminal handed back; one that would stop it stops the program after the
// hand-back, and fg brings the prompt back; one that would do nothing does
// nothing. The manual's exceptions: SIGCONT shows the prompt again, as a
// continue after a SIGSTOP it could not see; a fault hands the terminal
// back and ends the program with its own status; SIGPIPE and SIGXFSZ are
// ignored throughout; a signal that no program can catch (SIGKILL, the C
// library's own) ends it with the pause mode left on the terminal, and
// SIGSTOP stops it with the prompt's line open.
TEST_P(EverySignalTest, DoesWhatTheManualSaysOfItsKind) {
    const int signal = GetParam();
    DefaultAction plain{};
    ASSERT_NO_FATAL_FAILURE(seeDefaultActionOf(signal, plain));
    static const std::set<int> faults{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
    ASSERT_NO_FATAL_FAILURE(startJob({SELECTION_SORT_DEFAULT_SIGNALS, SELECTION_SORT_EXE}));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    if (!catchable(signal) && plain == DefaultAction::stops) {
        ASSERT_NO_FATAL_FAILURE(stop(signal));
        ASSERT_NO_FATAL_FAILURE(fgThenEndWithAKey("\r\n" + prompt));
    } else if (!catchable(signal)) {
        send(signal);
        EXPECT_TRUE(diedBy(signal));
        return;
    } else if (faults.count(signal) == 1) {
        send(signal);
        EXPECT_TRUE(diedBy(signal));
        EXPECT_TRUE(terminal.hasInitialSettings());
        return;
    } else if (signal == SIGCONT) {
        kill(shell->job(), signal);
        std::string screen;
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, "\r\n" + prompt)) << screen;
        EXPECT_EQ(screen, "\r\n" + prompt);
        ASSERT_NO_FATAL_FAILURE(nothingHappensTillAKey());
    } else if (plain == DefaultAction::stops) {
        ASSERT_NO_FATAL_FAILURE(stop(signal));
        ASSERT_NO_FATAL_FAILURE(fgThenEndWithAKey());
    } else if (plain == DefaultAction::ends && signal != SIGPIPE && signal != SIGXFSZ) {
        send(signal);
        EXPECT_TRUE(endedWithZero());
        EXPECT_EQ(terminal.readScreenNow(), "\r\n");
    } else {
        kill(shell->job(), signal);
        ASSERT_NO_FATAL_FAILURE(nothingHappensTillAKey());
    }
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(Pause, EverySignalTest, ::testing::ValuesIn(everySignal()),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return nameOf(signal.param);
                         });

} // namespace
