// The built-in "pause" met as a person meets it, on a terminal under a shell
// with job control: keys, pastes and typeahead, and when it waits at all.
#include <csignal>
#include <string>
#include <vector>

#include <termios.h>

#include <gtest/gtest.h>

#include "pause_fixture.h"

namespace {

using namespace std::chrono_literals;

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

struct TranslationCase {
    const char* name;
    tcflag_t flag; // added to the shell's settings
    friend void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }
};

class TranslationTest : public PauseTest, public ::testing::WithParamInterface<TranslationCase> {};

// Whatever the shell's settings make of input (stty igncr, which drops
// Enter's CR; icrnl; inlcr; istrip), Enter is a key, and the settings go
// back with the translation.
TEST_P(TranslationTest, EnterEndsTheWait) {
    termios shells = terminal.initialSettings();
    shells.c_iflag |= GetParam().flag;
    terminal.changeSettings(shells);
    ASSERT_NO_FATAL_FAILURE(startJob(program));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    terminal.type("\r");
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n");
    EXPECT_TRUE(terminal.hasSettings(shells));
}

INSTANTIATE_TEST_SUITE_P(Pause, TranslationTest,
                         ::testing::Values(TranslationCase{"IgnoreCr", IGNCR},
                                           TranslationCase{"CrToNl", ICRNL},
                                           TranslationCase{"NlToCr", INLCR},
                                           TranslationCase{"StripTheEighthBit", ISTRIP}),
                         ::testing::PrintToStringParamName());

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

struct OutputCase {
    const char* name;
    const char* script; // starts the program ($0); $1 is another terminal's name
    bool sameTerminal;  // whether output goes to the terminal that is read
    friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class OutputTest : public PauseTest, public ::testing::WithParamInterface<OutputCase> {};

// The wait reads input's terminal whatever output is. Pastes are marked
// only where they are read: a terminal that only shows the prompt is not
// asked to mark them, and not told to stop either, where a shell may keep
// a mode of its own.
TEST_P(OutputTest, PastesAreMarkedOnlyOnTheTerminalThatIsRead) {
    PseudoTerminal other;
    ASSERT_EQ(other.error(), "");
    ASSERT_NO_FATAL_FAILURE(startJob(inShell(GetParam().script, {other.slaveName()}),
                                     Start::foreground, markingTerminal));
    const bool same = GetParam().sameTerminal;
    const PseudoTerminal& output = same ? terminal : other;
    std::string screen;
    ASSERT_TRUE(output.readScreenUntilEnd(screen, prompt)) << "no prompt: " << screen;
    EXPECT_EQ(screen, traceOnScreen + (same ? marksOn : "") + prompt);
    ASSERT_TRUE(waiting());

    terminal.type("x");
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(output.readScreenNow(), "\r\n" + (same ? marksOff : ""));
    if (!same) {
        EXPECT_EQ(terminal.readScreenNow(), "") << "on the terminal that is read";
    }
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(
    Pause, OutputTest,
    ::testing::Values(OutputCase{"SameTerminalByAnotherName", "exec \"$0\" >/dev/tty", true},
                      OutputCase{"AnotherTerminal", "exec \"$0\" >\"$1\"", false}),
    ::testing::PrintToStringParamName());

// The second starts once the first waits, so it finds the first one's pause
// mode on the terminal; then the first is ended. Each hands the terminal
// back only while it still holds that one's own mode, so the second does
// not put the first one's pause mode back. The first discards what was
// typed as it ends, so the Enter comes only once it has ended.
TEST_F(PauseTest, TwoOnOneTerminalLeaveItAsTheyFoundIt) {
    ASSERT_NO_FATAL_FAILURE(
        startJob(inShell("trap : USR1; trap 'kill $first; wait $first; echo first ended' USR2;"
                         "\"$0\" </dev/tty & first=$!; wait $first;"
                         "\"$0\" </dev/tty & wait $!; wait")));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());
    kill(shell->job(), SIGUSR1);
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    kill(shell->job(), SIGUSR2);
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, "first ended\r\n")) << screen;
    EXPECT_EQ(screen, "\r\nfirst ended\r\n");
    EXPECT_TRUE(terminal.hasInitialSettings());
    // With Enter: the first one restored canonical input.
    terminal.type("y\r");
    EXPECT_TRUE(endedWithZero());
    expectTerminalHandedBack();
}

struct NoWaitCase {
    const char* name;
    Start start;
    const char* script;  // starts the program ($0); $1 is the terminal's name
    bool traceShown;     // on the terminal
    std::string needs{}; // a command the case needs that not every system can run
    friend void PrintTo(const NoWaitCase& c, std::ostream* os) { *os << c.name; }
};

class NoWaitTest : public NeedingTest<NoWaitCase> {};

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
        NoWaitCase{"OutputOpenForReadingOnly", Start::foreground, "exec \"$0\" 1<\"$1\"", false},
        // In a mount namespace of its own, where /dev/tty is on a mount that
        // opens no device (nodev); only root may make one.
        NoWaitCase{
            "NoDevTty", Start::foreground,
            "exec /usr/bin/unshare --mount /bin/sh -c '/bin/mount --bind /dev/tty /dev/tty &&"
            " /bin/mount -o remount,bind,nodev /dev/tty && exec \"$0\"' \"$0\"",
            true, "/usr/bin/unshare --mount true"}),
    ::testing::PrintToStringParamName());

} // namespace
