// The built-in "pause", met as a person meets it: on a terminal, started by
// a shell with job control.
#include <csignal>
#include <optional>
#include <string>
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
using Clock = std::chrono::steady_clock;
using Kind = JobShell::Report::Kind;

const std::string prompt = "Press any key to continue . . . ";
const std::string traceOnScreen = onScreen(readFile(SELECTION_SORT_EXPECTED_OUTPUT));
// Long enough for a program that does not wait to have ended.
constexpr auto stillWaiting = 200ms;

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

class PauseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (terminal.unavailable()) {
            GTEST_SKIP() << "this host has no pseudo-terminals (" << terminal.error() << ")";
        }
        ASSERT_EQ(terminal.error(), "");
    }

    // Starts `command` as a job and waits for the prompt after the trace.
    void startAndSeePrompt(JobShell& shell) {
        ASSERT_EQ(shell.error(), "");
        std::string screen;
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt)) << "no prompt; the screen shows:\n"
                                                                 << screen;
        EXPECT_EQ(screen, traceOnScreen + prompt);
        expectWaiting(shell);
    }

    // The prompt again after the program was continued in the foreground;
    // one key then ends the wait.
    void seeFreshPromptThenEndWithAKey(JobShell& shell) {
        std::string screen;
        ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt)) << "no new prompt: " << screen;
        EXPECT_EQ(screen, prompt);
        expectWaiting(shell);
        terminal.type("x");
        expectEndedWithZero(shell);
        EXPECT_EQ(terminal.readScreenNow(), "\r\n");
    }

    static void expectWaiting(JobShell& shell) {
        const JobShell::Report report = shell.nextReport(stillWaiting);
        ASSERT_EQ(report.kind, Kind::none) << "did not wait: " << describeStatus(report.status);
    }

    static void expectStoppedBy(JobShell& shell, int signal) {
        const JobShell::Report report = shell.nextReport();
        ASSERT_EQ(report.kind, Kind::stopped) << "the program did not stop";
        EXPECT_EQ(report.status, signal) << "stopped by another signal";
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
                      KeyCase{"ArrowKey", "\x1b[A"}, KeyCase{"MultibyteCharacter", "\xe5\x8e\x9f"}),
    ::testing::PrintToStringParamName());

// A paste of shell commands, each of which would show "RAN_42" if a shell
// ran it; the text itself, echoed, never does.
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
    bool beforePrompt; // typed ahead, while the program starts and writes its trace
    std::size_t bytes;
    std::size_t chunk; // bytes per write
    std::chrono::microseconds gap;
    friend void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }
};

class PasteTest : public PauseTest, public ::testing::WithParamInterface<PasteCase> {};

// After the program, a shell reads the terminal: whatever of the paste was
// left would run there. A last command shows that the shell did read, then
// Ctrl-D ends it. (+i: not interactive, so no prompts.)
TEST_P(PasteTest, NothingReachesTheShellAndTypeaheadIsNoKey) {
    const PasteCase& paste = GetParam();
    std::vector<std::string> chunks = inChunks(pasteOf(paste.bytes), paste.chunk);
    // Typeahead: as much as the terminal takes before the program starts,
    // the rest while it starts. (No thread runs while the job is forked.)
    std::optional<Typist> typeahead;
    if (paste.beforePrompt) {
        chunks.front().erase(0, terminal.typeBefore(chunks.front(), Clock::now()));
    }
    JobShell shell(terminal, inShell("\"$0\"; echo after $?; exec /bin/sh +i"),
                   SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_EQ(shell.error(), "");
    if (paste.beforePrompt) {
        typeahead.emplace(terminal, chunks, paste.gap);
    }
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt)) << "no prompt: " << screen;
    if (typeahead) {
        ASSERT_TRUE(typeahead->finished()) << "the terminal took no more typeahead";
        expectWaiting(shell);
        terminal.type("x");
    } else {
        expectWaiting(shell);
        Typist typist(terminal, chunks, paste.gap);
        ASSERT_TRUE(typist.finished()) << "the terminal took no more of the paste";
    }
    screen.clear();
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, echoOnScreen)) << screen;
    EXPECT_EQ(screen, "\r\n" + echoOnScreen);

    terminal.type("echo DONE_$((1+1))\r\x04");
    expectEndedWithZero(shell);
    screen = terminal.readScreenNow();
    EXPECT_NE(screen.find("DONE_2"), std::string::npos) << "the shell read nothing: " << screen;
    EXPECT_EQ(screen.find("RAN_42"), std::string::npos) << "the paste ran in the shell: " << screen;
    EXPECT_TRUE(terminal.hasInitialSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Pause, PasteTest,
    ::testing::Values(PasteCase{"OneLine", false, pastedLine.size(), 4096, 0us},
                      PasteCase{"OneWriteOf5KiB", false, 5 * KiB, 5 * KiB, 0us},
                      PasteCase{"OneWriteOf64KiB", false, 64 * KiB, 64 * KiB, 0us},
                      PasteCase{"TwoPiecesAsOverSsh", false, 920, 512, 3ms},
                      PasteCase{"PacketsOf1448Bytes", false, 64 * KiB, 1448, 2ms},
                      PasteCase{"AByteAtATime", false, 400, 1, 500us},
                      PasteCase{"TypeaheadOf9KiB", true, 9 * KiB, 9 * KiB, 0us},
                      PasteCase{"TypeaheadOf64KiB", true, 64 * KiB, 64 * KiB, 0us},
                      PasteCase{"TypeaheadInPackets", true, 16 * KiB, 1448, 2ms}),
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

class FaultTest : public PauseTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FaultTest, EndsByTheSignalAfterHandingTheTerminalBack) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));

    kill(shell.job(), GetParam().signal);
    const JobShell::Report report = shell.nextReport();
    ASSERT_EQ(report.kind, Kind::ended) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(report.status) && WTERMSIG(report.status) == GetParam().signal)
        << describeStatus(report.status);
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

TEST_F(PauseTest, NoWaitInABackgroundJob) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::background);
    ASSERT_EQ(shell.error(), "");
    expectEndedWithZero(shell);
    EXPECT_EQ(terminal.readScreenNow(), traceOnScreen);
    EXPECT_TRUE(terminal.hasInitialSettings());
}

struct SuspendCase {
    const char* name;
    int signal;          // stops the program while it waits
    bool handsBackFirst; // whether it can hand the terminal back before the stop
    friend void PrintTo(const SuspendCase& c, std::ostream* os) { *os << c.name; }
};

// The job shell restores no mode of its own, so whatever the program leaves
// on the terminal while stopped is what the user gets.
class SuspendTest : public PauseTest, public ::testing::WithParamInterface<SuspendCase> {
  protected:
    void startAndStop(JobShell& shell) {
        ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));
        kill(shell.job(), GetParam().signal);
        ASSERT_NO_FATAL_FAILURE(expectStoppedBy(shell, GetParam().signal));
        if (GetParam().handsBackFirst) {
            EXPECT_TRUE(terminal.hasInitialSettings()) << "while stopped";
        }
        EXPECT_FALSE(terminal.readerGetsEndOfInput()) << "a shell reading now would exit";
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
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndStop(shell));

    shell.foreground();
    seeFreshPromptThenEndWithAKey(shell);
    expectTerminalHandedBack();
}

TEST_P(SuspendTest, AfterBgTheWaitEndsAndTheTerminalIsHandedBack) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndStop(shell));

    shell.background();
    expectEndedWithZero(shell);
    EXPECT_EQ(terminal.readScreenNow(), "");
    EXPECT_TRUE(terminal.hasInitialSettings());
}

TEST_P(SuspendTest, SettingsChangedWhileStoppedAreKeptAfterFg) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndStop(shell));
    terminal.changeSettings(userSettings());

    shell.foreground();
    seeFreshPromptThenEndWithAKey(shell);
    EXPECT_TRUE(terminal.hasSettings(userSettings()));
}

TEST_P(SuspendTest, SettingsChangedWhileStoppedAreLeftAloneAfterBg) {
    JobShell shell(terminal, program, SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndStop(shell));
    terminal.changeSettings(userSettings());

    shell.background();
    expectEndedWithZero(shell);
    EXPECT_TRUE(terminal.hasSettings(userSettings()));
}

INSTANTIATE_TEST_SUITE_P(Pause, SuspendTest,
                         ::testing::Values(SuspendCase{"TerminalStop", SIGTSTP, true},
                                           SuspendCase{"TerminalInput", SIGTTIN, true},
                                           SuspendCase{"TerminalOutput", SIGTTOU, true},
                                           SuspendCase{"Stop", SIGSTOP, false}),
                         ::testing::PrintToStringParamName());

// While the job is stopped, the test puts the initial settings back, as
// bash and zsh restore their own mode when they take the terminal back.
TEST_F(PauseTest, StopAndFgResumeTheWaitEvenWithContinueIgnored) {
    JobShell shell(terminal, inShell("trap '' CONT; exec \"$0\""), SELECTION_SORT_FAKE_PAUSE_DIR,
                   JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));
    kill(shell.job(), SIGSTOP);
    ASSERT_NO_FATAL_FAILURE(expectStoppedBy(shell, SIGSTOP));
    terminal.changeSettings(terminal.initialSettings());

    shell.foreground();
    seeFreshPromptThenEndWithAKey(shell);
    expectTerminalHandedBack();
}

// The second starts once the first waits, so it finds the first one's pause
// mode on the terminal; then the first is ended. Each hands the terminal
// back only while it still holds that one's own mode, so the second does
// not put the first one's pause mode back.
TEST_F(PauseTest, TwoOnOneTerminalLeaveItAsTheyFoundIt) {
    JobShell shell(terminal,
                   inShell("trap : USR1; trap 'kill $first' USR2;"
                           "\"$0\" </dev/tty & first=$!; wait $first;"
                           "\"$0\" </dev/tty & wait $!; wait"),
                   SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));
    kill(shell.job(), SIGUSR1);
    ASSERT_NO_FATAL_FAILURE(startAndSeePrompt(shell));

    kill(shell.job(), SIGUSR2);
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, "\r\n")) << "the first did not end";
    EXPECT_TRUE(terminal.hasInitialSettings());
    // With Enter: the first one restored canonical input.
    terminal.type("y\r");
    expectEndedWithZero(shell);
    expectTerminalHandedBack();
}

TEST_F(PauseTest, NoWaitWhenThePromptCannotBeWritten) {
    // As `selection-sort 1</dev/tty`: standard output is the terminal, open
    // for reading only.
    JobShell shell(terminal, inShell("exec \"$0\" 1<\"$1\"", {terminal.slaveName()}),
                   SELECTION_SORT_FAKE_PAUSE_DIR, JobShell::Start::foreground);
    ASSERT_EQ(shell.error(), "");
    expectEndedWithZero(shell);
    EXPECT_EQ(terminal.readScreenNow(), "");
    expectTerminalHandedBack();
}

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
