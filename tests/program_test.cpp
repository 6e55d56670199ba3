// The program as a user meets it: a child process with its own streams.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

const std::string expectedTrace = readFile(SELECTION_SORT_EXPECTED_OUTPUT);

void expectCleanExit(const ChildResult& result) {
    EXPECT_TRUE(exitedWithZero(result.status));
    EXPECT_EQ(result.err, "");
}

// Each line with its newline; a last line without one is kept as it is.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

TEST(ExpectedOutput, IsTheTenLineTraceWithBig5Header) {
    // Guards against a checkout that converted line ends or the encoding.
    EXPECT_EQ(splitLines(expectedTrace).size(), 10U);
    EXPECT_EQ(expectedTrace.back(), '\n');
    EXPECT_EQ(expectedTrace.find('\r'), std::string::npos);
    EXPECT_EQ(expectedTrace.substr(0, 9), "( 0)\xAD\xEC\xA9\x6C:");
}

TEST(SplitLines, KeepsALastLineWithoutNewline) {
    EXPECT_EQ(splitLines("a\n\nb"), (std::vector<std::string>{"a\n", "\n", "b"}));
    EXPECT_EQ(splitLines(""), std::vector<std::string>{});
}

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    Environment environment;
    friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class TraceTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(TraceTest, WritesExactlyTheTraceAndExitsZero) {
    const ChildResult result = runProgram(GetParam().args, {}, GetParam().environment);
    EXPECT_EQ(result.out, expectedTrace);
    expectCleanExit(result);
}

using Strings = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Program, TraceTest,
    ::testing::Values(
        RunCase{"NoArguments", {}, std::nullopt},
        RunCase{"ArgumentsAreIgnored", {"--help", "-v", "3", "", "pause"}, std::nullopt},
        RunCase{"NonAsciiArgumentsAreIgnored", {"\xAD\xEC\xA9\x6C", "\xC3\xA9\xFF"}, std::nullopt},
        RunCase{"EmptyEnvironment", {}, Strings{}},
        RunCase{"Big5Locale", {}, Strings{"LC_ALL=zh_TW.BIG5"}},
        RunCase{"Utf8Locale", {}, Strings{"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}},
        // A "pause" program on PATH must not run: its output would show up.
        RunCase{"PauseProgramOnPath", {}, Strings{"PATH=" SELECTION_SORT_FAKE_PAUSE_DIR}}),
    ::testing::PrintToStringParamName());

TEST(Program, WorkingDirectoryChangesNothing) {
    const ChildResult result = runProgram({}, [] {
        if (chdir("/") != 0) {
            _exit(126);
        }
    });
    EXPECT_EQ(result.out, expectedTrace);
    expectCleanExit(result);
}

// Ways for standard output to fail; each runs in the child before exec, and
// exits 126 if it cannot be set up, which fails the test.
void stdoutToDevFull() {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
        _exit(126);
    }
    close(full);
}

void closeStdout() { close(STDOUT_FILENO); }

void stdoutToPipeWithoutReader() {
    int broken[2];
    if (pipe(broken) != 0 || dup2(broken[1], STDOUT_FILENO) < 0) {
        _exit(126);
    }
    close(broken[0]);
    close(broken[1]);
}

void stdoutToFileOverSizeLimit() {
    char path[] = "/tmp/selection-sort-test-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0 || unlink(path) != 0 || dup2(file, STDOUT_FILENO) < 0) {
        _exit(126);
    }
    close(file);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(126);
    }
}

struct FailingOutputCase {
    const char* name;
    void (*redirect)();
    const char* device; // that the case needs, if any
    friend void PrintTo(const FailingOutputCase& c, std::ostream* os) { *os << c.name; }
};

class FailingOutputTest : public ::testing::TestWithParam<FailingOutputCase> {};

TEST_P(FailingOutputTest, StillExitsZeroAndSilently) {
    const char* device = GetParam().device;
    if (device != nullptr && access(device, W_OK) != 0) {
        GTEST_SKIP() << device << " is missing on this host";
    }
    expectCleanExit(runProgram({}, GetParam().redirect));
}

INSTANTIATE_TEST_SUITE_P(
    Program, FailingOutputTest,
    ::testing::Values(FailingOutputCase{"StdoutFull", stdoutToDevFull, "/dev/full"},
                      FailingOutputCase{"StdoutClosed", closeStdout, nullptr},
                      FailingOutputCase{"StdoutReaderGone", stdoutToPipeWithoutReader, nullptr},
                      FailingOutputCase{"FileSizeLimitZero", stdoutToFileOverSizeLimit, nullptr}),
    ::testing::PrintToStringParamName());

// A packet socket keeps the boundaries of the program's writes, so each
// packet read back is exactly one write.
TEST(Program, WritesLineByLine) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) {
        GTEST_SKIP() << "no local packet sockets on this host: " << std::strerror(errno);
    }
    const ChildResult result = runProgram({}, [&sockets] {
        dup2(sockets[1], STDOUT_FILENO);
        close(sockets[0]);
        close(sockets[1]);
    });
    close(sockets[1]);
    expectCleanExit(result);

    std::vector<std::string> writes;
    char packet[4096];
    ssize_t n = 0;
    while ((n = recv(sockets[0], packet, sizeof packet, MSG_DONTWAIT)) > 0) {
        writes.emplace_back(packet, static_cast<std::size_t>(n));
    }
    close(sockets[0]);
    EXPECT_EQ(writes, splitLines(expectedTrace));
}

} // namespace
