// The built-in "pause" with signals sent as it enters each of its system
// calls in turn, from the end of the trace to the exit (by signal-at-call, a
// tracer of the tests' own, which answers a stop with a continue as fg
// does): wherever they land, the terminal ends as it was found, what comes
// at one moment is answered as one, and a stop once the wait has ended
// never stops the program.
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "injected_run.h"
#include "pause_fixture.h"

namespace {

using namespace std::chrono_literals;

// Why the tracer cannot run the program here; empty if it can.
std::string whyCallsCannotBeTraced() {
    if (SELECTION_SORT_EMULATED != 0) {
        return "the program runs under an emulator, whose system calls the tracer would see";
    }
    if (std::string(SELECTION_SORT_SIGNAL_AT_CALL).empty()) {
        return "the tracer needs Linux's PTRACE_GET_SYSCALL_INFO";
    }
    const std::string probe = std::string(SELECTION_SORT_SIGNAL_AT_CALL) + " /dev/null 1 " +
                              std::to_string(SIGWINCH) + " /bin/true 2>/dev/null";
    if (std::system(probe.c_str()) != 0) {
        return "the tracer cannot trace here (ptrace refused)";
    }
    return "";
}

// The last line of the trace: the calls of the pause come after it.
const std::string traceEnd = [] {
    const std::string trace = readFile(SELECTION_SORT_EXPECTED_OUTPUT);
    return trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
}();

// What the tracer logged of one run.
struct CallLog {
    bool sent = false;           // the signals reached the call
    bool stopped = false;        // the program stopped
    bool wrote = false;          // it wrote to the terminal after the origin
    bool wroteAfterSent = false; // after the signals came
    std::string text;
};

CallLog readCallLog(const std::string& path) {
    CallLog log;
    log.text = readFile(path);
    std::istringstream lines(log.text);
    for (std::string line; std::getline(lines, line);) {
        const bool wrote = line.rfind("wrote", 0) == 0;
        log.wrote = log.wrote || wrote;
        log.wroteAfterSent = log.wroteAfterSent || (log.sent && wrote);
        log.sent = log.sent || line == "sent";
        log.stopped = log.stopped || line.rfind("stopped", 0) == 0;
    }
    return log;
}

// What the signals must do wherever they land.
enum class Expect {
    // A stop with an ending signal: the program ends with status 0, and
    // never stops first. Only before the wait has its handlers, and so
    // before it writes anything, does the ending signal's default action end
    // it, which the kernel takes before the stop.
    end,
    // The program hands the terminal back and dies by the signal (or exits
    // with status 0, sent as it exits). Before the pause has written
    // anything, its handler may not be there yet, and the fault is the C
    // runtime's (AddressSanitizer reports it, and exits with 1).
    fault,
    // A continue: the wait goes on, and ends only with a key.
    goOn,
    // A stop alone: while the wait lasts it stops the program, which hands
    // the terminal back first, and fg brings it back; once the wait has
    // ended (nothing more is written) it changes nothing.
    stopWhileWaiting,
};

struct EveryCallCase {
    const char* name;
    std::vector<int> signals; // sent together
    Expect expect;
    bool fromThePrompt = false; // counted from the prompt, not from the end of the trace
    long onlyCall = -1;         // the number of the only calls counted, if any
    friend void PrintTo(const EveryCallCase& c, std::ostream* os) { *os << c.name; }
};

class SignalAtEveryCallTest : public PauseTest,
                              public ::testing::WithParamInterface<EveryCallCase> {
  public:
    void SetUp() override {
        PauseTest::SetUp();
        static const std::string whyNot = whyCallsCannotBeTraced();
        skipWhere(whyNot);
    }
    void TearDown() override {
        PauseTest::TearDown();
        std::remove(log.c_str());
    }

    // A run with the case's signals sent at its `nth` call, on a terminal
    // that marks pastes.
    InjectedRun runWithSignalsAt(int nth) {
        const EveryCallCase& c = GetParam();
        std::vector<std::string> command{SELECTION_SORT_SIGNAL_AT_CALL, log, std::to_string(nth)};
        std::string list;
        for (const int signal : c.signals) {
            list += (list.empty() ? "" : ",") + std::to_string(signal);
        }
        command.insert(command.end(), {list, "--after", c.fromThePrompt ? prompt : traceEnd});
        if (c.onlyCall >= 0) {
            command.insert(command.end(), {"--only", std::to_string(c.onlyCall)});
        }
        command.emplace_back(SELECTION_SORT_EXE);
        // LeakSanitizer would trace the program at its exit, which the
        // tracer already does.
        startJob(command, Start::foreground, {"TERM=xterm", "ASAN_OPTIONS=detect_leaks=0"});
        return runWithKeys(*this, 0ms);
    }

    // What the run shows for the case's signals.
    ::testing::AssertionResult asExpected(const InjectedRun& run, const CallLog& calls) const {
        const Expect expect = GetParam().expect;
        const int status = run.report.status;
        const bool fault = expect == Expect::fault;
        if (run.report.kind != Kind::ended) {
            return ::testing::AssertionFailure() << describe(run.report);
        }
        if (calls.stopped && (expect != Expect::stopWhileWaiting || !calls.wroteAfterSent)) {
            return ::testing::AssertionFailure() << "it stopped, and did not write again";
        }
        const bool diedOfIt = WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signals.back();
        const bool beforeThePause = !calls.wrote;
        if (!exitedWithZero(status) && !(fault && beforeThePause) &&
            !(diedOfIt && (fault || (expect == Expect::end && beforeThePause)))) {
            return ::testing::AssertionFailure() << describeStatus(status);
        }
        if (::testing::AssertionResult settings = terminal.hasInitialSettings(); !settings) {
            return settings;
        }
        if (leavesPastesMarked(run.screen)) {
            return ::testing::AssertionFailure() << "pastes still marked";
        }
        if (!fault && !everyPromptLineEnded(run.screen)) {
            return ::testing::AssertionFailure() << "a prompt's line left open: " << run.screen;
        }
        if (expect == Expect::goOn && run.endedWithoutKey) {
            return ::testing::AssertionFailure() << "the wait ended with no key: " << run.screen;
        }
        return ::testing::AssertionSuccess();
    }

    const std::string log =
        ::testing::TempDir() + "selection-sort-calls." + std::to_string(getpid()) + ".log";
};

// The signals at each call in turn; the sweep ends at the first run in
// which they were not sent.
TEST_P(SignalAtEveryCallTest, DoesWhatItDoesAtAnyOtherMoment) {
    int whileWaiting = 0;
    int stops = 0;
    for (int nth = 1;; ++nth) {
        ASSERT_LT(nth, 1000) << "every run met the signals";
        const InjectedRun run = runWithSignalsAt(nth);
        const CallLog calls = readCallLog(log);
        ASSERT_TRUE(asExpected(run, calls))
            << "\nwith the signals at call " << nth << ", the tracer logged:\n"
            << calls.text;
        terminal.inputLeftOver(); // a key the program did not read
        if (!calls.sent) {
            break;
        }
        whileWaiting += run.screen.find(prompt) != std::string::npos ? 1 : 0;
        stops += calls.stopped ? 1 : 0;
    }
    EXPECT_GT(whileWaiting, 0) << "the signals never came while the program waited";
    if (GetParam().expect == Expect::stopWhileWaiting) {
        EXPECT_GT(stops, 0) << "no stop took effect: the tracer would not tell one";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pause, SignalAtEveryCallTest,
    ::testing::Values(EveryCallCase{"StopWithTerminate", {SIGTSTP, SIGTERM}, Expect::end},
                      EveryCallCase{"TerminalInputWithHangup", {SIGTTIN, SIGHUP}, Expect::end},
                      EveryCallCase{"Fault", {SIGSEGV}, Expect::fault},
                      // Each at a write of the pause, which it must not cut short.
                      EveryCallCase{"ContinueAtWrites", {SIGCONT}, Expect::goOn, false, SYS_write},
                      EveryCallCase{
                          "StopFromThePromptOn", {SIGTSTP}, Expect::stopWhileWaiting, true}),
    ::testing::PrintToStringParamName());

} // namespace
