// The built-in "pause" stopped and continued: by the shell's fg and bg, by
// SIGSTOP, by continues that come close behind a stop, and by stops that
// the kernel drops.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pause_fixture.h"

namespace {

using namespace std::chrono_literals;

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

// What the program does to the terminal from now on, as the terminal's
// other side sees it in packet mode (TIOCPKT): a change of flow control
// (stty ixon, which the pause mode turns off and the hand-back on again)
// and a discard of what was typed each leave a mark, however brief the
// change, where no sampling of the settings would see it.
class TerminalEvents {
  public:
    explicit TerminalEvents(const PseudoTerminal& terminal) : master(terminal.master()) {
        int on = 1;
        ioctl(master, TIOCPKT, &on);
    }
    ~TerminalEvents() { stop(); }
    TerminalEvents(const TerminalEvents&) = delete;
    TerminalEvents& operator=(const TerminalEvents&) = delete;

    // Ends packet mode; what happened meanwhile, if anything.
    std::string stop() {
        std::string seen;
        if (master < 0) {
            return seen;
        }
        char packet[4096];
        for (ssize_t n = read(master, packet, sizeof packet); n > 0;
             n = read(master, packet, sizeof packet)) {
            const int status = static_cast<unsigned char>(packet[0]);
            if (status == TIOCPKT_DATA) {
                seen += "wrote " + std::string(packet + 1, static_cast<std::size_t>(n - 1)) + "; ";
            }
            if ((status & (TIOCPKT_NOSTOP | TIOCPKT_DOSTOP)) != 0) {
                seen += "changed the mode; ";
            }
            if ((status & TIOCPKT_FLUSHREAD) != 0) {
                seen += "discarded what was typed; ";
            }
        }
        int off = 0;
        ioctl(master, TIOCPKT, &off);
        master = -1;
        return seen;
    }

  private:
    int master;
};

struct SuspendCase {
    const char* name;
    // Stops the program while it waits. It sees any but SIGSTOP coming, and
    // so hands the terminal back and ends the prompt's line before it stops.
    int signal;
    // What starts the program ($0); empty for the program itself.
    std::string script;
    // A command the script needs that not every system has; empty if none.
    std::string needs;
    friend void PrintTo(const SuspendCase& c, std::ostream* os) { *os << c.name; }
};

// The job shell restores no mode of its own, so whatever the program leaves
// on the terminal while stopped is what the user gets.
class SuspendTest : public NeedingTest<SuspendCase> {
  public:
    void startAndStop() {
        const std::string& script = GetParam().script;
        ASSERT_NO_FATAL_FAILURE(startJob(script.empty() ? program : inShell(script)));
        ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());
        ASSERT_NO_FATAL_FAILURE(stop(GetParam().signal));
        EXPECT_FALSE(terminal.readerGetsEndOfInput()) << "a shell reading now would exit";
    }

    // After fg: the prompt again, on a line of its own, with no empty line
    // before it; one key then ends the wait.
    void fgThenEndWithAKey() {
        PauseTest::fgThenEndWithAKey(GetParam().signal == SIGSTOP ? "\r\n" + prompt : prompt);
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

    ASSERT_NO_FATAL_FAILURE(fgThenEndWithAKey());
    expectTerminalHandedBack();
}

// Continued in the background, the program writes nothing, discards none
// of the shell's input, and does not take its mode even for a moment: a
// shell that read the settings then would keep that mode.
TEST_P(SuspendTest, AfterBgTheWaitEndsAndTheTerminalIsHandedBack) {
    ASSERT_NO_FATAL_FAILURE(startAndStop());

    // SIGSTOP left the pause mode, which the hand-back undoes.
    const bool handedBack = GetParam().signal != SIGSTOP;
    TerminalEvents events(terminal);
    shell->background();
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(events.stop(), handedBack ? "" : "changed the mode; ");
    EXPECT_TRUE(terminal.hasInitialSettings());
}

TEST_P(SuspendTest, SettingsChangedWhileStoppedAreKeptAfterFg) {
    ASSERT_NO_FATAL_FAILURE(startAndStop());
    terminal.changeSettings(userSettings());

    ASSERT_NO_FATAL_FAILURE(fgThenEndWithAKey());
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
INSTANTIATE_TEST_SUITE_P(
    Pause, SuspendTest,
    ::testing::Values(
        SuspendCase{"TerminalStop", SIGTSTP, "", ""}, SuspendCase{"TerminalInput", SIGTTIN, "", ""},
        SuspendCase{"TerminalOutput", SIGTTOU, "", ""}, SuspendCase{"Stop", SIGSTOP, "", ""},
        SuspendCase{"StopWithContinueIgnored", SIGSTOP, "trap '' CONT; exec \"$0\"", ""},
        SuspendCase{"StopWithContinueBlocked", SIGSTOP,
                    "exec /usr/bin/env --block-signal=CONT \"$0\"", blockingNeeds}),
    ::testing::PrintToStringParamName());

// What a shell or the user leaves on the terminal while the program is
// stopped by SIGSTOP, which it cannot see. (Where nobody sets it, as under
// dash, the pause mode stays: WayOutTest's SigstopThenBg.)
enum class LeftWhileStopped {
    sttySane,    // the user's stty sane under dash: canonical input
    shellPrompt, // a shell at its prompt: a mode of its line editor's own
    // A program's mode that differs from the pause's in a control
    // character alone (stty min 2).
    almostThePauseMode,
};

struct SigstopCase {
    const char* name;
    LeftWhileStopped left;
    friend void PrintTo(const SigstopCase& c, std::ostream* os) { *os << c.name; }
};

class SigstopTest : public PauseTest, public ::testing::WithParamInterface<SigstopCase> {
  public:
    // As line editors read a line: no canonical input, no echo.
    termios lineEditorMode() const {
        termios mode = terminal.initialSettings();
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        return mode;
    }
};

// Continued in the background (bg, or kill -CONT from elsewhere), the
// program turns paste marking off whatever the terminal holds, and leaves
// the settings alone where someone has set them since. A line editor's
// mode does not tell whether it handles marked pastes: bash's and zsh's do,
// and turn marking on again at their next prompt; mksh's, yash's and
// busybox ash's do not, and every paste would fail at their prompt.
TEST_P(SigstopTest, PasteMarkingGoesOffAfterBgWhateverTheShellLeft) {
    ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));
    termios pauseMode{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &pauseMode), 0);
    ASSERT_NO_FATAL_FAILURE(stop(SIGSTOP));
    termios expected = terminal.initialSettings();
    if (GetParam().left == LeftWhileStopped::shellPrompt) {
        expected = lineEditorMode();
    } else if (GetParam().left == LeftWhileStopped::almostThePauseMode) {
        expected = pauseMode;
        expected.c_cc[VMIN] = 2;
    }
    terminal.changeSettings(expected);

    shell->background();
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), marksOff);
    EXPECT_TRUE(terminal.hasSettings(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Pause, SigstopTest,
    ::testing::Values(SigstopCase{"SttySaneMeanwhile", LeftWhileStopped::sttySane},
                      SigstopCase{"AShellPromptMeanwhile", LeftWhileStopped::shellPrompt},
                      SigstopCase{"AlmostThePauseModeMeanwhile",
                                  LeftWhileStopped::almostThePauseMode}),
    ::testing::PrintToStringParamName());

struct OneFieldCase {
    const char* name;
    void (*change)(termios&); // one field of the pause mode, as stty would
    friend void PrintTo(const OneFieldCase& c, std::ostream* os) { *os << c.name; }
};

class OneFieldTest : public PauseTest, public ::testing::WithParamInterface<OneFieldCase> {};

// While SIGSTOP holds the program, which cannot see it, someone changes one
// field of the pause mode alone. Continued in the foreground, the program
// finds the terminal no longer in its mode: it takes the mode again from
// what it found, so that one key ends the wait, and hands back what it
// found.
TEST_P(OneFieldTest, ChangedWhileStoppedItIsTakenAgainAndHandedBack) {
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());
    termios changed{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &changed), 0);
    ASSERT_NO_FATAL_FAILURE(stop(SIGSTOP));
    GetParam().change(changed);
    terminal.changeSettings(changed);

    ASSERT_NO_FATAL_FAILURE(fgThenEndWithAKey("\r\n" + prompt));
    EXPECT_TRUE(terminal.hasSettings(changed));
}

INSTANTIATE_TEST_SUITE_P(
    Pause, OneFieldTest,
    ::testing::Values(OneFieldCase{"InputFlags", [](termios& mode) { mode.c_iflag |= IXON; }},
                      OneFieldCase{"OutputFlags", [](termios& mode) { mode.c_oflag |= TAB3; }},
                      OneFieldCase{"ControlFlags", [](termios& mode) { mode.c_cflag ^= CSTOPB; }},
                      OneFieldCase{
                          "LocalFlags",
                          [](termios& mode) { mode.c_lflag |= ICANON | ECHO | ISIG | IEXTEN; }},
                      OneFieldCase{"ControlCharacters", [](termios& mode) { mode.c_cc[VMIN] = 2; }},
                      OneFieldCase{"Speeds",
                                   [](termios& mode) {
                                       cfsetispeed(&mode, B9600);
                                       cfsetospeed(&mode, B9600);
                                   }}),
    ::testing::PrintToStringParamName());

struct StopInPasteCase {
    const char* name;
    Start start;
    bool byFg; // continued by the shell's fg; otherwise by a SIGCONT from elsewhere
    // The shell puts the job's own settings back before it continues it,
    // as bash, zsh and tcsh do at fg: line input, which hands a line over
    // only once it is whole.
    bool shellsModeBack;
    // The rest of the paste comes after the continue, a byte every 3 ms, in
    // lines longer than 100 ms take at that pace; otherwise nothing more.
    bool restComes;
    friend void PrintTo(const StopInPasteCase& c, std::ostream* os) { *os << c.name; }
};

class StopInPasteTest : public PauseTest, public ::testing::WithParamInterface<StopInPasteCase> {};

// SIGSTOP cannot be seen, so a marked paste is cut by it with no word to
// the program; its end marker then may never reach it (a shell read it
// while the program was stopped, as bash's line editor does). Continued in
// the foreground, the program counts the paste's end as maybe lost, as
// after a stop it saw: 100 milliseconds of quiet end it, not the 30
// seconds a paste may pause for. Where the shell put its own mode back, the
// program takes the pause mode again, so that the rest of the paste is read
// byte by byte, and none of it is left for the shell.
TEST_P(StopInPasteTest, TheWaitEndsSoonAfterThePasteAndLeavesNoneOfIt) {
    const StopInPasteCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startJob(program, c.start, markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));
    const std::string longLine = "echo RAN_$((6*7)) # a line of 44 bytes or so\r";
    std::string rest;
    for (int line = 0; line < 12; ++line) {
        rest += longLine;
    }
    terminal.type(startMarker + rest);
    ASSERT_TRUE(waiting()) << "for the rest of the paste";
    ASSERT_NO_FATAL_FAILURE(stop(SIGSTOP));
    if (c.shellsModeBack) {
        terminal.changeSettings(terminal.initialSettings());
    }

    if (c.byFg) {
        shell->foreground();
    } else {
        kill(shell->job(), SIGCONT);
        ASSERT_EQ(shell->nextReport().kind, Kind::continued);
    }
    if (c.restComes) {
        Typist typist(terminal, inChunks(rest + endMarker, 1), std::chrono::milliseconds(3));
        ASSERT_TRUE(typist.finished()) << "the terminal took no more of the paste";
    }
    const JobShell::Report report = shell->nextReport(1s);
    ASSERT_EQ(report.kind, Kind::ended) << describe(report);
    EXPECT_TRUE(exitedWithZero(report.status));
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(
    Pause, StopInPasteTest,
    ::testing::Values(StopInPasteCase{"Fg", Start::foreground, true, false, false},
                      StopInPasteCase{"ContinuedFromElsewhere", Start::foregroundEvenWhenStopped,
                                      false, false, false},
                      StopInPasteCase{"FgThenTheRest", Start::foreground, true, false, true},
                      StopInPasteCase{"FgWithTheShellsModeBackThenTheRest", Start::foreground, true,
                                      true, true}),
    ::testing::PrintToStringParamName());

// Room for more than a thousand open descriptors, as a build server, an
// IDE or a test runner that leaks them has: the lowest free one is then
// past what an fd_set holds (FD_SETSIZE, 1024 on Linux).
class DescriptorLimit {
  public:
    static constexpr int highestOpen = 1100;

    DescriptorLimit() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t needed = highestOpen + 100;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
            failure = "the hard limit on open descriptors is " + std::to_string(limit.rlim_max);
        } else if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
            restore = limit;
            limit.rlim_cur = needed;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                failure = std::string("setrlimit: ") + std::strerror(errno);
            }
        }
    }
    ~DescriptorLimit() {
        if (restore) {
            setrlimit(RLIMIT_NOFILE, &*restore);
        }
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    // Why there is no room; empty when there is.
    const std::string& error() const { return failure; }

  private:
    std::optional<rlimit> restore;
    std::string failure;
};

struct ManyDescriptorsCase {
    const char* name;
    // Open from 3 up: the program's own open file of the terminal takes the
    // next, and a descriptor that tells of a pending stop the one after.
    int openUpTo;
    bool stopFirst; // stopped with SIGTSTP and brought back with fg first
    friend void PrintTo(const ManyDescriptorsCase& c, std::ostream* os) { *os << c.name; }
};

class ManyDescriptorsTest : public PauseTest,
                            public ::testing::WithParamInterface<ManyDescriptorsCase> {};

// A descriptor that fits no fd_set is never put in one: the wait sees keys
// and stops all the same, looking for a stop every stop check instead.
// (Hardened and sanitized builds abort on such an FD_SET; others write past
// the set.) One that just fits is used, and the wait wakes only for its own
// longest look.
TEST_P(ManyDescriptorsTest, TheWaitWorksAsWithFew) {
    {
        const DescriptorLimit limit;
        if (!limit.error().empty()) {
            GTEST_SKIP() << "cannot open " << DescriptorLimit::highestOpen
                         << " descriptors: " << limit.error();
        }
        ASSERT_NO_FATAL_FAILURE(startJob(program, Start::foreground, {}, GetParam().openUpTo));
    }
    if (GetParam().openUpTo + 2 >= FD_SETSIZE) {
        looksEvery = stopCheck;
    }
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());
    if (GetParam().stopFirst) {
        ASSERT_NO_FATAL_FAILURE(stop(SIGTSTP));
        ASSERT_NO_FATAL_FAILURE(fgThenEndWithAKey());
    } else {
        terminal.type("x");
        EXPECT_TRUE(endedWithZero());
    }
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(
    Pause, ManyDescriptorsTest,
    ::testing::Values(ManyDescriptorsCase{"Key", DescriptorLimit::highestOpen, false},
                      ManyDescriptorsCase{"StopThenFg", DescriptorLimit::highestOpen, true},
                      // The stop's descriptor would be FD_SETSIZE itself, or just below it.
                      ManyDescriptorsCase{"StopWatchAtFdSetSizeKey", FD_SETSIZE - 2, false},
                      ManyDescriptorsCase{"StopWatchAtFdSetSizeStopThenFg", FD_SETSIZE - 2, true},
                      ManyDescriptorsCase{"StopWatchBelowFdSetSizeKey", FD_SETSIZE - 3, false},
                      ManyDescriptorsCase{"StopWatchBelowFdSetSizeStopThenFg", FD_SETSIZE - 3,
                                          true}),
    ::testing::PrintToStringParamName());

struct NoStopCase {
    const char* name;
    Start start;
    std::vector<std::string> command;
    int signal;          // sent to the job while the program waits
    std::string needs{}; // a command the case needs that not every system has
    friend void PrintTo(const NoStopCase& c, std::ostream* os) { *os << c.name; }
};

class NoStopTest : public NeedingTest<NoStopCase> {};

// A stop the kernel dropped is no stop: the prompt stands. A signal that
// the program's parent ignored or blocked stays so (nohup): nothing
// happens, and no stop is handed back and retaken over and over.
TEST_P(NoStopTest, TheWaitGoesOnAsIfNothingHadCome) {
    ASSERT_NO_FATAL_FAILURE(startJob(GetParam().command, GetParam().start));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    kill(-shell->job(), GetParam().signal);
    ASSERT_NO_FATAL_FAILURE(nothingHappensTillAKey());
    expectTerminalHandedBack();
}

// The kernel drops a terminal stop signal sent to an orphaned process
// group: that of a session leader (ssh -t host selection-sort, script -c
// selection-sort), which the program may lead itself or run in under a
// shell without job control (script -c 'selection-sort; true').
INSTANTIATE_TEST_SUITE_P(
    Pause, NoStopTest,
    ::testing::Values(NoStopCase{"StopDroppedForASessionLeader", Start::sessionLeader, program,
                                 SIGTSTP},
                      NoStopCase{"StopDroppedInASessionLeadersGroup", Start::sessionLeader,
                                 inShell("\"$0\"; true"), SIGTSTP},
                      NoStopCase{"StopBlockedFromTheStart", Start::foreground,
                                 programWithBlocked("TSTP"), SIGTSTP, blockingNeeds},
                      NoStopCase{"EndingSignalBlockedFromTheStart", Start::foreground,
                                 programWithBlocked("TERM"), SIGTERM, blockingNeeds},
                      NoStopCase{"HangupIgnoredFromTheStart", Start::foreground,
                                 inShell("trap '' HUP; exec \"$0\""), SIGHUP}),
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
    send(SIGTERM);
    EXPECT_TRUE(endedWithZero());
}

// The shell takes the terminal back without a signal to the job when it
// sees a stop only after a continue that came close behind has let the job
// run on. Nothing wakes the wait then, but it looks every half second: it
// ends as after bg. A key typed then is the shell's, and the terminal
// echoes it.
TEST_F(PauseTest, AKeyTypedAfterTheShellTookTheTerminalSilentlyIsLeftForTheShell) {
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    shell->takeTerminal();
    ASSERT_EQ(shell->nextReport().kind, Kind::tookTerminal);
    // Half a second, and as much again for a busy machine.
    const JobShell::Report report = shell->nextReport(1s);
    ASSERT_EQ(report.kind, Kind::ended) << "with no key to wake it: " << describe(report);
    EXPECT_TRUE(exitedWithZero(report.status));
    terminal.type("x");
    std::string screen;
    EXPECT_TRUE(terminal.readScreenUntilEnd(screen, "x")) << "not echoed: " << screen;
    EXPECT_EQ(screen, "x");
    EXPECT_TRUE(terminal.hasInitialSettings());
    EXPECT_TRUE(terminal.inputLeftOver()) << "the shell's key was taken";
}

// What is typed once the shell has taken the terminal back silently is the
// shell's, also before the program has noticed: the input wakes the wait,
// which finds the terminal gone, reads none of it and leaves it where it is.
TEST_F(PauseTest, ACommandTypedBeforeTheProgramNoticesTheShellTookTheTerminalIsLeftForIt) {
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    shell->takeTerminal();
    ASSERT_EQ(shell->nextReport().kind, Kind::tookTerminal);
    terminal.type("ls\r");
    dueAtOnce();
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "") << "on the shell's screen";
    EXPECT_TRUE(terminal.hasInitialSettings());
    EXPECT_EQ(terminal.takeInput(), "ls\n") << "the shell's command was taken";
}

// Where another process has put the terminal back into line input (as a
// second copy's hand-back does), Ctrl-D is an end of input: the wait ends
// at once, and does not go on until Enter.
TEST_F(PauseTest, AnEndOfInputEndsTheWaitAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    terminal.changeSettings(terminal.initialSettings());
    terminal.type("\x04");
    dueAtOnce();
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n");
    EXPECT_TRUE(terminal.hasInitialSettings());
}

} // namespace
