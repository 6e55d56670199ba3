// The built-in "pause" with a fault signal sent as each system call of a
// run is entered (strace's injection): wherever the signal lands, the
// terminal ends as it was found.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "pause_fixture.h"

namespace {

using namespace std::chrono_literals;

// LeakSanitizer stops the process to look for leaks with ptrace, which
// strace already holds, and would fail every run at its end.
const std::vector<std::string> markingTerminalUnderStrace = [] {
    std::vector<std::string> environment = markingTerminal;
    environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return environment;
}();

// Why strace cannot inject signals into the program here; empty if it can.
std::string whyStraceCannotInject() {
    if (SELECTION_SORT_CROSSCOMPILING != 0) {
        return "the program runs under an emulator, whose system calls strace would see";
    }
    if (std::string(SELECTION_SORT_STRACE).empty()) {
        return "strace is not installed";
    }
    const std::string probe = std::string(SELECTION_SORT_STRACE) + " -o /dev/null true 2>/dev/null";
    if (std::system(probe.c_str()) != 0) {
        return "strace cannot trace here (ptrace refused)";
    }
    return "";
}

// The program under strace, which sends SIGSEGV as the `nth` `call` enters
// the kernel. Every fault signal has the same handler.
std::vector<std::string> faultAt(const std::string& call, int nth) {
    return {SELECTION_SORT_STRACE,
            "-o",
            "/dev/null",
            "-e",
            "trace=" + call,
            "-e",
            "inject=" + call + ":signal=SIGSEGV:when=" + std::to_string(nth),
            SELECTION_SORT_EXE};
}

struct InjectionCase {
    const char* name;
    const char* call; // the system call at each of whose entries the signal comes
    friend void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.name; }
};

class InjectionTest : public PauseTest, public ::testing::WithParamInterface<InjectionCase> {
  public:
    void SetUp() override {
        PauseTest::SetUp();
        static const std::string whyNot = whyStraceCannotInject();
        if (!IsSkipped() && !whyNot.empty()) {
            GTEST_SKIP() << whyNot;
        }
    }

    // Lets the job run to its end, with a key once the prompt shows; what
    // the terminal showed goes to `screen`.
    JobShell::Report runWithAKey(std::string& screen) {
        bool typed = false;
        const Clock::time_point deadline = Clock::now() + patience;
        for (;;) {
            const JobShell::Report report = shell->nextReport(10ms);
            screen += terminal.readScreenNow();
            if (report.kind != Kind::none || Clock::now() >= deadline) {
                return report;
            }
            if (!typed && screen.find(prompt) != std::string::npos) {
                terminal.type("x");
                typed = true;
            }
        }
    }
};

// The call's every entry in turn, from the first to the last, in a run that
// waits for a key. The sweep ends at the first run with no call left to
// inject at, which ends with status 0.
TEST_P(InjectionTest, AFaultAtAnyCallLeavesTheSettingsAsTheyWereAndPastesUnmarked) {
    int faultsWhileWaiting = 0;
    for (int nth = 1;; ++nth) {
        ASSERT_LT(nth, 500) << "every run met a fault";
        shell.reset();
        ASSERT_NO_FATAL_FAILURE(
            startJob(faultAt(GetParam().call, nth), Start::foreground, markingTerminalUnderStrace));
        std::string screen;
        const JobShell::Report report = runWithAKey(screen);
        ASSERT_EQ(report.kind, Kind::ended)
            << "at the " << GetParam().call << " #" << nth << ": " << describe(report);
        ASSERT_TRUE(terminal.hasInitialSettings())
            << "after a fault at the " << GetParam().call << " #" << nth;
        const std::size_t lastOn = screen.rfind(marksOn);
        const std::size_t lastOff = screen.rfind(marksOff);
        ASSERT_TRUE(lastOn == std::string::npos ||
                    (lastOff != std::string::npos && lastOff > lastOn))
            << "pastes still marked after a fault at the " << GetParam().call << " #" << nth;
        terminal.inputLeftOver(); // the key, if the fault came before it was read
        if (WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) {
            break;
        }
        if (screen.find(prompt) != std::string::npos) {
            ++faultsWhileWaiting;
        }
    }
    EXPECT_GT(faultsWhileWaiting, 0) << "no fault came while the program waited";
}

// ioctl: every terminal call (the settings, the flush, the foreground
// group); write: paste marking and the prompt; pselect6 and read: the wait;
// rt_sigprocmask: the signal masks around each wait.
INSTANTIATE_TEST_SUITE_P(Pause, InjectionTest,
                         ::testing::Values(InjectionCase{"TerminalCalls", "ioctl"},
                                           InjectionCase{"Writes", "write"},
                                           InjectionCase{"Waits", "pselect6"},
                                           InjectionCase{"Reads", "read"},
                                           InjectionCase{"SignalMasks", "rt_sigprocmask"}),
                         ::testing::PrintToStringParamName());

} // namespace
