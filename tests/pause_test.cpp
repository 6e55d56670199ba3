// The built-in "pause", met as a person meets it: on a terminal, started by
// a shell with job control.
#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "job_shell.h"
#include "terminal.h"

namespace {

using namespace std::chrono_literals;
using Kind = JobShell::Report::Kind;

const std::string prompt = "Press any key to continue . . . ";
const std::string traceOnScreen = onScreen(readFile(SELECTION_SORT_EXPECTED_OUTPUT));
// Long enough for a program that does not wait to have ended.
constexpr auto stillWaiting = 200ms;

// The program as the only process of its job, so that a signal can be sent
// to it alone.
const std::vector<std::string> program{SELECTION_SORT_EXE};
// The program inside a shell of the same process group: a key that the
// terminal turned into a signal would end the shell too, and "after" would
// never show.
const std::vector<std::string> programThenEcho{
    "/bin/sh", "-c", std::string("'") + SELECTION_SORT_EXE + "'; echo after $?"};
const std::string echoOnScreen = "after 0\r\n";

class PauseTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(terminal.error(), ""); }

    // Starts `command` as a job and waits for the prompt after the trace.
    void startAndSeePrompt(JobShell& shell) {
        ASSERT_EQ(shell.error(), "");
        std::string screen;
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt)) << "no prompt; the screen shows:\n"
                                                                 << screen;
        EXPECT_EQ(screen, traceOnScreen + prompt);
        expectWaiting(shell);
    }

    static void expectWaiting(JobShell& shell) {
        const JobShell::Report report = shell.nextReport(stillWaiting);
        ASSERT_EQ(report.kind, Kind::none) << "did not wait: " << describeStatus(report.status);
    }

    static void expectEndedWithZero(JobShell& shell) {
        const JobShell::Report report = shell.nextReport();
        ASSERT_EQ(report.kind, Kind::ended) << "the program did not end";
        EXPECT_TRUE(exitedWithZero(report.status));
        EXPECT_EQ(shell.stderrText(), "");
    }

    // The end of every wait that a person sees: settings back as they were
    // and nothing typed left over for the shell.
    void expectTerminalHandedBack() const {
        EXPECT_TRUE(terminal.hasInitialSettings());
        EXPECT_FALSE(terminal.inputLeftOver()) << "input was left for the shell";
    }

    PseudoTerminal terminal;
};

// Longer than any one read of a key, so that a cut-off rest would show.
const std::string pastedCommand = "echo LEFTOVER_" + std::string(200, 'x') + "_0123456789_RAN\r";

struct KeyCase {
    const char* name;
    std::string keys; // typed at the prompt, all at once
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyTest : public PauseTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, OneKeyEndsTheWaitUnechoedAndHandsTheTerminalBack) {
    JobShell shell(terminal, programThenEcho, SELECTION_SORT_FAKE_PAUSE_DIR,
                   JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));

    terminal.type(GetParam().keys);
    expectEndedWithZero(shell);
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
                      KeyCase{"ArrowKey", "\x1b[A"}, KeyCase{"MultibyteCharacter", "\xe5\x8e\x9f"},
                      KeyCase{"Paste", pastedCommand}),
    ::testing::PrintToStringParamName());

struct SignalCase {
    const char* name;
    int signal; // sent to the program while it waits
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class SignalTest : public PauseTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, EndsTheWaitWithStatusZeroAndHandsTheTerminalBack) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));

    kill(shell.job(), GetParam().signal);
    expectEndedWithZero(shell);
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

TEST_F(PauseTest, OtherSignalsLeaveTheWaitAlone) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));

    for (const int signal : {SIGWINCH, SIGCHLD, SIGURG}) {
        kill(shell.job(), signal);
    }
    expectWaiting(shell);
    EXPECT_EQ(terminal.readScreenNow(), "");
    terminal.type("x");
    expectEndedWithZero(shell);
    expectTerminalHandedBack();
}

TEST_F(PauseTest, KeysTypedBeforeThePromptAreDiscarded) {
    terminal.type(pastedCommand);
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_EQ(shell.error(), "");
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, traceOnScreen + prompt)) << screen;
    expectWaiting(shell);

    terminal.type("x");
    expectEndedWithZero(shell);
    expectTerminalHandedBack();
}

TEST_F(PauseTest, NoWaitInABackgroundJob) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::background);
    ASSERT_EQ(shell.error(), "");
    expectEndedWithZero(shell);
    EXPECT_EQ(terminal.readScreenNow(), traceOnScreen);
    EXPECT_TRUE(terminal.hasInitialSettings());
}

struct SuspendCase {
    const char* name;
    int signal;        // stops the program while it waits
    bool restoresMode; // whether the terminal is handed back before the stop
    friend void PrintTo(const SuspendCase& c, std::ostream* os) { *os << c.name; }
};

class SuspendTest : public PauseTest, public ::testing::WithParamInterface<SuspendCase> {
  protected:
    void stop(JobShell& shell) {
        kill(shell.job(), GetParam().signal);
        const JobShell::Report report = shell.nextReport();
        ASSERT_EQ(report.kind, Kind::stopped) << "the program did not stop";
        if (GetParam().restoresMode) {
            EXPECT_TRUE(terminal.hasInitialSettings()) << "while stopped";
        }
    }
};

TEST_P(SuspendTest, AfterFgTheWaitGoesOnWithAFreshPrompt) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));
    ASSERT_NO_FATAL_FAILURE(stop(shell));

    shell.foreground();
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt)) << "no new prompt: " << screen;
    EXPECT_EQ(screen, prompt);
    expectWaiting(shell);
    terminal.type("x");
    expectEndedWithZero(shell);
    EXPECT_EQ(terminal.readScreenNow(), "\r\n");
    expectTerminalHandedBack();
}

TEST_P(SuspendTest, AfterBgTheWaitEndsWithoutTouchingTheTerminal) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));
    ASSERT_NO_FATAL_FAILURE(stop(shell));

    shell.background();
    expectEndedWithZero(shell);
    EXPECT_EQ(terminal.readScreenNow(), "");
    if (GetParam().restoresMode) {
        EXPECT_TRUE(terminal.hasInitialSettings());
    }
}

INSTANTIATE_TEST_SUITE_P(Pause, SuspendTest,
                         ::testing::Values(SuspendCase{"TerminalStop", SIGTSTP, true},
                                           SuspendCase{"Stop", SIGSTOP, false}),
                         ::testing::PrintToStringParamName());

TEST_F(PauseTest, NoWaitWhenOutputIsNotATerminal) {
    const ChildResult result =
        runProgram({}, [slave = terminal.slave()] { dup2(slave, STDIN_FILENO); });
    EXPECT_EQ(result.out, readFile(SELECTION_SORT_EXPECTED_OUTPUT));
    EXPECT_TRUE(exitedWithZero(result.status));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(terminal.hasInitialSettings());
}

TEST_F(PauseTest, NoWaitWhenInputIsNotATerminal) {
    const ChildResult result =
        runProgram({}, [slave = terminal.slave()] { dup2(slave, STDOUT_FILENO); });
    EXPECT_TRUE(exitedWithZero(result.status));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(terminal.readScreenNow(), traceOnScreen);
    EXPECT_TRUE(terminal.hasInitialSettings());
}

} // namespace
