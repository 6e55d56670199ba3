// The built-in "pause", met as a person meets it: on a terminal.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "child_process.h"

namespace {

using namespace std::chrono_literals;

const std::string prompt = "Press any key to continue . . . ";
constexpr auto patience = 10s;

// What the terminal shows: it turns each newline into CR LF.
std::string onScreen(const std::string& text) {
    std::string screen;
    for (const char c : text) {
        if (c == '\n') {
            screen += '\r';
        }
        screen += c;
    }
    return screen;
}

const std::string traceOnScreen = onScreen(readFile(SELECTION_SORT_EXPECTED_OUTPUT));

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Appends what `fd` offers to `text` until `done` holds or time runs out.
template <typename Done> bool readUntil(int fd, std::string& text, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return done(text);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string readAvailable(int fd) {
    std::string text;
    readUntil(fd, text, [fd](const std::string&) {
        pollfd ready{fd, POLLIN, 0};
        return poll(&ready, 1, 0) <= 0;
    });
    return text;
}

// Waits for the child to end; a child that will not end is killed.
int waitForExit(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end";
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    return status;
}

// A pseudo-terminal; the test keeps both ends, so that the settings can still
// be read after the program has gone.
class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &initial), 0);
    }
    void TearDown() override {
        close(master);
        close(slave);
    }

    // Starts the program with the terminal as its controlling terminal,
    // standard input and output, and stderr on a pipe.
    pid_t startOnTerminal() {
        int errPipe[2];
        if (pipe(errPipe) != 0) {
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            for (const int fd : {master, slave, errPipe[0], errPipe[1]}) {
                close(fd);
            }
            setenv("PATH", SELECTION_SORT_FAKE_PAUSE_DIR, 1);
            execProgram({});
        }
        close(errPipe[1]);
        errFd = errPipe[0];
        return pid;
    }

    std::string readStderr() const {
        std::string text;
        readUntil(errFd, text, [](const std::string&) { return false; });
        close(errFd);
        return text;
    }

    // Whether input typed at the terminal is still waiting to be read.
    bool inputLeftOver() {
        termios peek = initial;
        peek.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        peek.c_cc[VMIN] = 0;
        peek.c_cc[VTIME] = 0;
        tcsetattr(slave, TCSANOW, &peek);
        char buffer[16];
        return read(slave, buffer, sizeof buffer) > 0;
    }

    int master = -1;
    int slave = -1;
    int errFd = -1;
    termios initial{};
};

struct WaitEndCase {
    const char* name;
    std::string keys; // typed at the terminal
    int signal;       // or sent to the program
    friend void PrintTo(const WaitEndCase& c, std::ostream* os) { *os << c.name; }
};

class PauseTest : public TerminalTest, public ::testing::WithParamInterface<WaitEndCase> {};

TEST_P(PauseTest, PromptsWaitsAndRestoresTheTerminal) {
    const pid_t pid = startOnTerminal();
    ASSERT_GT(pid, 0);

    std::string screen;
    ASSERT_TRUE(readUntil(master, screen,
                          [](const std::string& s) {
                              return s.size() >= prompt.size() &&
                                     s.compare(s.size() - prompt.size(), prompt.size(), prompt) ==
                                         0;
                          }))
        << "no prompt; the screen shows:\n"
        << screen;
    EXPECT_EQ(screen, traceOnScreen + prompt);

    std::this_thread::sleep_for(100ms);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "did not wait: " << describeStatus(status);

    const WaitEndCase& end = GetParam();
    if (end.signal != 0) {
        kill(pid, end.signal);
    } else {
        ASSERT_EQ(write(master, end.keys.data(), end.keys.size()),
                  static_cast<ssize_t>(end.keys.size()));
    }
    status = waitForExit(pid);
    EXPECT_TRUE(exitedWithZero(status));

    EXPECT_EQ(readAvailable(master), "\r\n") << "the key was echoed or the line not ended";
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(sameSettings(after, initial)) << "terminal settings were not restored";
    EXPECT_FALSE(inputLeftOver()) << "part of the key was left for the shell";
    EXPECT_EQ(readStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pause, PauseTest,
    ::testing::Values(WaitEndCase{"Letter", "x", 0}, WaitEndCase{"Enter", "\r", 0},
                      WaitEndCase{"CtrlC", "\x03", 0}, WaitEndCase{"CtrlBackslash", "\x1c", 0},
                      WaitEndCase{"CtrlZ", "\x1a", 0}, WaitEndCase{"ArrowKey", "\x1b[A", 0},
                      WaitEndCase{"InterruptSignal", "", SIGINT},
                      WaitEndCase{"TerminateSignal", "", SIGTERM},
                      WaitEndCase{"HangupSignal", "", SIGHUP}),
    CaseName());

TEST_F(TerminalTest, NoWaitWhenOutputIsNotATerminal) {
    const ChildResult result = runProgram({}, [this] { dup2(slave, STDIN_FILENO); });
    EXPECT_EQ(result.out, readFile(SELECTION_SORT_EXPECTED_OUTPUT));
    EXPECT_TRUE(exitedWithZero(result.status));
    EXPECT_EQ(result.err, "");
}

TEST_F(TerminalTest, NoWaitWhenInputIsNotATerminal) {
    const ChildResult result = runProgram({}, [this] { dup2(slave, STDOUT_FILENO); });
    EXPECT_TRUE(exitedWithZero(result.status));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readAvailable(master), traceOnScreen);
}

} // namespace
