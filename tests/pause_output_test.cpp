// The built-in "pause" writing to a terminal whose output is suspended (as
// by Ctrl-S or a stalled connection; tcflow here) when a signal comes: what
// it writes still shows whole, and the wait then does for the signal what
// it does at any other moment.
#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "pause_fixture.h"

namespace {

using namespace std::chrono_literals;

// Whether `pid` waits in poll, as for room to write on a non-blocking
// terminal.
bool inPoll(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(file >> number)) {
        return false;
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

::testing::AssertionResult blocks(pid_t pid, std::size_t length, bool nonBlocking) {
    const Clock::time_point deadline = Clock::now() + patience;
    while (nonBlocking ? !inPoll(pid) : !inWrite(pid, length)) {
        if (Clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "never blocked writing " << length << " bytes"
                   << (nonBlocking ? ", waiting in poll for room" : "");
        }
        std::this_thread::sleep_for(1ms);
    }
    return ::testing::AssertionSuccess();
}

// Keys typed ahead at the waiting program, 10 ms apart, from when it has
// taken its terminal mode until stopped: each one restarts the 100 ms of
// quiet that ends the drain, and so holds the prompt back for as long as
// the test needs, however late the test gets to suspend the output on a
// busy machine. ICANON is off by then, and so is ECHO: nothing typed shows.
class HeldPrompt {
  public:
    explicit HeldPrompt(const PseudoTerminal& terminal)
        : thread([this, &terminal] {
              const Clock::time_point deadline = Clock::now() + patience;
              termios settings{};
              while (tcgetattr(terminal.slave(), &settings) == 0 &&
                     (settings.c_lflag & ICANON) != 0) {
                  if (Clock::now() >= deadline) {
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              Clock::time_point due = Clock::now();
              while (!stopping) {
                  if (due >= deadline || terminal.typeUntil("a", deadline) != 1) {
                      return;
                  }
                  due += std::chrono::milliseconds(10);
                  std::this_thread::sleep_until(due);
              }
              held = true;
          }) {}
    ~HeldPrompt() { stop(); }
    HeldPrompt(const HeldPrompt&) = delete;
    HeldPrompt& operator=(const HeldPrompt&) = delete;

    // Stops typing; whether it was still typing until then.
    bool stop() {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
        return held;
    }

  private:
    std::atomic<bool> stopping{false};
    bool held = false; // before the thread, which sets it
    std::thread thread;
};

// The write of the pause's own that blocks.
enum class Blocked {
    prompt,        // the prompt, the first write of the wait (no TERM, no marking)
    promptAfterFg, // the prompt written again after a stop and fg
    lineEnd,       // the end of the prompt's line, once the key has come
};

struct OutputSuspendedCase {
    const char* name;
    Blocked blocked;
    int signal;            // sent while that write is blocked
    std::string shownThen; // once output goes on
    bool keyStillNeeded;
    bool nonBlocking = false; // the terminal's open file is (O_NONBLOCK)
    bool marking = false;     // the terminal is asked to mark pastes
    friend void PrintTo(const OutputSuspendedCase& c, std::ostream* os) { *os << c.name; }
};

// The program with the open file of its terminal non-blocking.
const std::vector<std::string> programNonBlocking{SELECTION_SORT_NONBLOCKING_EXEC,
                                                  SELECTION_SORT_EXE};

class PauseOutputTest : public PauseTest {
  public:
    void SetUp() override {
        PauseTest::SetUp();
        static const std::string whyNot = whyBlockedCallsCannotBeSeen();
        skipWhere(whyNot);
    }

    void suspendOutput() const { ASSERT_EQ(tcflow(terminal.slave(), TCOOFF), 0); }
    void resumeOutput() const { ASSERT_EQ(tcflow(terminal.slave(), TCOON), 0); }

    // Runs the program until `blocked` has blocked.
    void blockTheWrite(Blocked blocked, bool nonBlocking = false, bool marking = false) {
        ASSERT_NO_FATAL_FAILURE(startJob(nonBlocking ? programNonBlocking : program,
                                         Start::foreground,
                                         marking ? markingTerminal : std::vector<std::string>{}));
        const std::string shown = marking ? marksOn + prompt : prompt;
        std::size_t length = prompt.size();
        switch (blocked) {
        case Blocked::prompt: {
            HeldPrompt held(terminal);
            std::string screen;
            ASSERT_TRUE(terminal.readScreenUntilEnd(screen, traceOnScreen)) << screen;
            ASSERT_NO_FATAL_FAILURE(suspendOutput());
            ASSERT_TRUE(held.stop()) << "the typeahead ended before output was suspended";
            break;
        }
        case Blocked::promptAfterFg:
            ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(shown));
            ASSERT_NO_FATAL_FAILURE(stop(SIGTSTP));
            ASSERT_NO_FATAL_FAILURE(suspendOutput());
            shell->foreground();
            break;
        case Blocked::lineEnd:
            ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(shown));
            ASSERT_NO_FATAL_FAILURE(suspendOutput());
            terminal.type("x");
            length = 1;
            break;
        }
        ASSERT_TRUE(blocks(shell->job(), length, nonBlocking));
    }
};

// A write that fails for good (EIO, once the terminal has hung up) still
// ends the wait.
TEST_F(PauseOutputTest, AHangUpEndsAWaitHeldUpByABlockedWrite) {
    ASSERT_NO_FATAL_FAILURE(blockTheWrite(Blocked::lineEnd));
    terminal.hangUp();
    dueAtOnce();
    EXPECT_TRUE(endedWithZero());
}

class OutputSuspendedTest : public PauseOutputTest,
                            public ::testing::WithParamInterface<OutputSuspendedCase> {};

// The signals that the wait answers are let in only while it waits for
// input, so none breaks the write off; where the open file is
// non-blocking, the write waits for room all the same.
TEST_P(OutputSuspendedTest, TheBlockedWriteShowsWholeAndTheSignalIsAnsweredAfterIt) {
    ASSERT_NO_FATAL_FAILURE(
        blockTheWrite(GetParam().blocked, GetParam().nonBlocking, GetParam().marking));
    kill(shell->job(), GetParam().signal);
    ASSERT_NO_FATAL_FAILURE(resumeOutput());

    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, GetParam().shownThen)) << screen;
    EXPECT_EQ(screen, GetParam().shownThen);
    if (GetParam().keyStillNeeded) {
        ASSERT_NO_FATAL_FAILURE(nothingHappensTillAKey());
    } else {
        dueAtOnce();
        EXPECT_TRUE(endedWithZero());
        EXPECT_EQ(terminal.readScreenNow(), "");
    }
    expectTerminalHandedBack();
}

// A continue with no stop seen is answered as a stray one: the prompt
// again, on a line of its own. SIGWINCH is not caught, and breaks nothing.
INSTANTIATE_TEST_SUITE_P(
    Pause, OutputSuspendedTest,
    ::testing::Values(
        OutputSuspendedCase{"StrayContinueAtThePrompt", Blocked::prompt, SIGCONT,
                            prompt + "\r\n" + prompt, true},
        OutputSuspendedCase{"ContinueAtThePromptAfterFg", Blocked::promptAfterFg, SIGCONT,
                            prompt + "\r\n" + prompt, true},
        OutputSuspendedCase{"TerminateAtTheLineEnd", Blocked::lineEnd, SIGTERM, "\r\n", false},
        OutputSuspendedCase{"InterruptAtTheLineEnd", Blocked::lineEnd, SIGINT, "\r\n", false},
        OutputSuspendedCase{"ContinueAtTheLineEnd", Blocked::lineEnd, SIGCONT, "\r\n", false},
        OutputSuspendedCase{"UncaughtSignalAtThePrompt", Blocked::prompt, SIGWINCH, prompt, true},
        OutputSuspendedCase{"PromptOnANonBlockingTerminal", Blocked::prompt, SIGWINCH, prompt, true,
                            true},
        OutputSuspendedCase{"LineEndOnANonBlockingTerminal", Blocked::lineEnd, SIGTERM,
                            "\r\n" + marksOff, false, true, true}),
    ::testing::PrintToStringParamName());

// A stop is let in only once the terminal is handed back: one that comes
// while the prompt's write is blocked after fg waits for the write, and the
// program never stops with the pause mode in effect.
TEST_F(PauseOutputTest, AStopDuringABlockedWriteWaitsForItAndTheHandBack) {
    ASSERT_NO_FATAL_FAILURE(blockTheWrite(Blocked::promptAfterFg));
    kill(shell->job(), SIGTSTP);
    ASSERT_TRUE(waiting()) << "inside the blocked write";
    ASSERT_NO_FATAL_FAILURE(resumeOutput());

    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt + "\r\n")) << screen;
    EXPECT_EQ(screen, prompt + "\r\n");
    dueAtOnce();
    ASSERT_TRUE(stoppedBy(SIGTSTP));
    EXPECT_TRUE(terminal.hasInitialSettings()) << "while stopped";
    ASSERT_NO_FATAL_FAILURE(fgThenEndWithAKey());
    expectTerminalHandedBack();
}

struct FaultCase {
    const char* name;
    Blocked blocked;
    bool marking;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class FaultWhileBlockedTest : public PauseOutputTest,
                              public ::testing::WithParamInterface<FaultCase> {};

// A fault is never blocked: sent while a write of the pause is blocked, it
// cuts that write short, and the program hands the terminal back and ends
// by the signal while output is still suspended.
TEST_P(FaultWhileBlockedTest, EndsByTheSignalAtOnce) {
    ASSERT_NO_FATAL_FAILURE(blockTheWrite(GetParam().blocked, false, GetParam().marking));
    send(SIGSEGV);

    EXPECT_TRUE(diedBy(SIGSEGV));
    EXPECT_TRUE(terminal.hasInitialSettings());
    ASSERT_NO_FATAL_FAILURE(resumeOutput());
}

INSTANTIATE_TEST_SUITE_P(Pause, FaultWhileBlockedTest,
                         ::testing::Values(FaultCase{"AtThePrompt", Blocked::prompt, false},
                                           FaultCase{"AtTheLineEnd", Blocked::lineEnd, false},
                                           FaultCase{"AtTheLineEndMarked", Blocked::lineEnd, true}),
                         ::testing::PrintToStringParamName());

struct OneMomentCase {
    const char* name;
    int first; // sent while the prompt's write is blocked, then
    int second;
    friend void PrintTo(const OneMomentCase& c, std::ostream* os) { *os << c.name; }
};

class OneMomentTest : public PauseOutputTest,
                      public ::testing::WithParamInterface<OneMomentCase> {};

// Held up by the blocked write, the program finds an ending signal and a
// stop or a continue both pending when it next waits. The end is answered
// at that wake-up, and the other changes nothing: no stop, fg and retake
// first, no stop on the way out, and no new prompt.
TEST_P(OneMomentTest, AnEndingSignalWithAnotherEndsTheWaitAtOnce) {
    ASSERT_NO_FATAL_FAILURE(blockTheWrite(Blocked::prompt));
    kill(shell->job(), GetParam().first);
    kill(shell->job(), GetParam().second);
    ASSERT_NO_FATAL_FAILURE(resumeOutput());

    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, prompt + "\r\n")) << screen;
    EXPECT_EQ(screen, prompt + "\r\n");
    dueAtOnce();
    EXPECT_TRUE(endedWithZero());
    expectTerminalHandedBack();
}

INSTANTIATE_TEST_SUITE_P(
    Pause, OneMomentTest,
    ::testing::Values(OneMomentCase{"StopThenTerminate", SIGTSTP, SIGTERM},
                      OneMomentCase{"TerminateThenStop", SIGTERM, SIGTSTP},
                      OneMomentCase{"StopThenInterrupt", SIGTSTP, SIGINT},
                      OneMomentCase{"TerminalInputThenHangup", SIGTTIN, SIGHUP},
                      OneMomentCase{"ContinueThenTerminate", SIGCONT, SIGTERM}),
    ::testing::PrintToStringParamName());

} // namespace
