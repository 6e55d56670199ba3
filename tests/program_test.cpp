// The program as a user meets it: a child process with its own streams.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "child_process.h"

namespace {

const std::string expectedTrace = readFile(SELECTION_SORT_EXPECTED_OUTPUT);

void expectCleanExit(const ChildResult& result) {
    EXPECT_TRUE(exitedWithZero(result.status));
    EXPECT_EQ(result.err, "");
}

TEST(ExpectedOutput, IsTheTenLineTraceWithBig5Header) {
    // Guards against a checkout that converted line ends or the encoding.
    EXPECT_EQ(std::count(expectedTrace.begin(), expectedTrace.end(), '\n'), 10);
    EXPECT_EQ(expectedTrace.find('\r'), std::string::npos);
    EXPECT_EQ(expectedTrace.substr(0, 9), "( 0)\xAD\xEC\xA9\x6C:");
}

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class TraceTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(TraceTest, WritesExactlyTheTraceAndExitsZero) {
    const ChildResult result = runProgram(GetParam().args, GetParam().prepare);
    EXPECT_EQ(result.out, expectedTrace);
    expectCleanExit(result);
}

INSTANTIATE_TEST_SUITE_P(
    Program, TraceTest,
    ::testing::Values(
        RunCase{"NoArguments", {}, {}},
        RunCase{"ArgumentsAreIgnored", {"--help", "-v", "3", "", "pause"}, {}},
        RunCase{"NonAsciiArgumentsAreIgnored", {"\xAD\xEC\xA9\x6C", "\xC3\xA9\xFF"}, {}},
        RunCase{"EmptyEnvironment", {}, [] { clearenv(); }},
        RunCase{"Big5Locale", {}, [] { setenv("LC_ALL", "zh_TW.BIG5", 1); }},
        RunCase{"Utf8Locale",
                {},
                [] {
                    setenv("LANG", "C.UTF-8", 1);
                    setenv("LC_ALL", "C.UTF-8", 1);
                }},
        RunCase{"OtherWorkingDirectory", {}, [] { static_cast<void>(chdir("/")); }},
        // A "pause" program on PATH must not run: its output would show up.
        RunCase{
            "PauseProgramOnPath", {}, [] { setenv("PATH", SELECTION_SORT_FAKE_PAUSE_DIR, 1); }}),
    CaseName());

struct FailingOutputCase {
    const char* name;
    std::function<void()> prepare;
    friend void PrintTo(const FailingOutputCase& c, std::ostream* os) { *os << c.name; }
};

class FailingOutputTest : public ::testing::TestWithParam<FailingOutputCase> {};

TEST_P(FailingOutputTest, StillExitsZeroAndSilently) {
    expectCleanExit(runProgram({}, GetParam().prepare));
}

INSTANTIATE_TEST_SUITE_P(Program, FailingOutputTest,
                         ::testing::Values(FailingOutputCase{"StdoutFull",
                                                             [] {
                                                                 const int full =
                                                                     open("/dev/full", O_WRONLY);
                                                                 dup2(full, STDOUT_FILENO);
                                                                 close(full);
                                                             }},
                                           FailingOutputCase{"StdoutClosed",
                                                             [] { close(STDOUT_FILENO); }},
                                           FailingOutputCase{"StdoutReaderGone",
                                                             [] {
                                                                 int broken[2];
                                                                 static_cast<void>(pipe(broken));
                                                                 close(broken[0]);
                                                                 dup2(broken[1], STDOUT_FILENO);
                                                                 close(broken[1]);
                                                             }}),
                         CaseName());

// A packet socket keeps the boundaries of the program's writes, so each
// packet read back is exactly one write.
TEST(Program, WritesLineByLine) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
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

    std::vector<std::string> lines;
    for (std::size_t start = 0; start < expectedTrace.size();) {
        const std::size_t end = expectedTrace.find('\n', start) + 1;
        lines.push_back(expectedTrace.substr(start, end - start));
        start = end;
    }
    EXPECT_EQ(writes, lines);
}

} // namespace
