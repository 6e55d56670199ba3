// The built-in "pause" under strace, which holds some of its system calls
// for a while, to open the windows between them, or makes them fail: a
// read of input another reader took, input of one moment and its signals,
// keys typed during the hand-back, and calls that fail.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "injected_run.h"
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

// Why strace cannot tamper with the program's calls here; empty if it can.
std::string whyStraceCannotInject() {
    if (SELECTION_SORT_EMULATED != 0) {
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

// The program under strace, which tampers with `call` as `tampering` says
// (strace's inject=CALL:TAMPERING), on the calls that reach `path` alone if
// one is given, and logs to `log` what it traced and did, each line after
// the time in seconds (-ttt).
std::vector<std::string> underStrace(const std::string& log, const std::string& call,
                                     const std::string& tampering, const std::string& path = "") {
    std::vector<std::string> command{SELECTION_SORT_STRACE, "-ttt", "-o", log};
    if (!path.empty()) {
        command.insert(command.end(), {"-P", path});
    }
    command.insert(command.end(), {"-e", "trace=" + call, "-e", "inject=" + call + ":" + tampering,
                                   SELECTION_SORT_EXE});
    return command;
}

// How long the program took from the first call that strace made fail to
// its exit, by strace's clock; none where the log does not tell.
std::optional<std::chrono::microseconds> fromFailureToExit(const std::string& log) {
    std::istringstream lines(readFile(log));
    std::optional<std::chrono::microseconds> failed;
    for (std::string line; std::getline(lines, line);) {
        long seconds = 0;
        long micro = 0;
        if (std::sscanf(line.c_str(), "%ld.%ld", &seconds, &micro) != 2) {
            continue;
        }
        const std::chrono::microseconds at =
            std::chrono::seconds(seconds) + std::chrono::microseconds(micro);
        if (!failed && line.find("(INJECTED)") != std::string::npos) {
            failed = at;
        } else if (failed && line.find("+++ exited") != std::string::npos) {
            return at - *failed;
        }
    }
    return std::nullopt;
}

// Whether strace made a call fail: it logs such a call with "(INJECTED)".
bool injected(const std::string& log) {
    return readFile(log).find("(INJECTED)") != std::string::npos;
}

class UnderStraceTest : public PauseTest {
  public:
    void SetUp() override {
        PauseTest::SetUp();
        static const std::string whyNot = whyStraceCannotInject();
        skipWhere(whyNot);
    }

    // Starts the program under strace, which holds each of its reads of its
    // terminal (its open file of /dev/tty) for half a second as it enters
    // the kernel.
    void startWithReadsHeld(const std::vector<std::string>& environment = {}) {
        std::vector<std::string> more = environment;
        more.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        ASSERT_NO_FATAL_FAILURE(startJob(underStrace(log, "read", "delay_enter=500000", "/dev/tty"),
                                         Start::foreground, more));
    }

    const std::string log =
        ::testing::TempDir() + "selection-sort-strace." + std::to_string(getpid()) + ".log";
};

// A second reader on the same terminal (another copy of the program) may
// take the input that woke the wait before the wait reads it; here the
// test takes it while strace holds the read. The read finds nothing, which
// does not end the wait, and must not block: the caught signals are let in
// only while the wait waits, so a blocked read would never see the SIGTERM
// that follows.
TEST_F(UnderStraceTest, AReadOfInputAnotherReaderTookDoesNotBlock) {
    ASSERT_NO_FATAL_FAILURE(startWithReadsHeld());
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace());

    terminal.type("x");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(terminal.takeInput(), "x") << "the program read the key first";
    // strace logs the read once it has returned.
    const Clock::time_point deadline = Clock::now() + patience;
    while (readFile(log).find("EAGAIN") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(readFile(log).find("EAGAIN"), std::string::npos) << "no read found the input gone:\n"
                                                               << readFile(log);
    ASSERT_TRUE(waiting()) << "after the read found nothing";
    ASSERT_NO_FATAL_FAILURE(sendToTheProgram(SIGTERM));
    EXPECT_TRUE(endedWithZero());
    EXPECT_TRUE(terminal.hasInitialSettings());
    std::remove(log.c_str());
}

// What came at one moment is read whole before the signals of that moment
// count, however many reads it takes: an ending signal deferred by a paste
// still waits where that input ends one paste and begins the next. Held at
// each read, the program finds all of one write there, more than a read
// of 4 KiB takes: the paste ends in the first read, the next begins in the
// second.
TEST_F(UnderStraceTest, InputOfOneMomentIsReadWholeBeforeItsSignals) {
    ASSERT_NO_FATAL_FAILURE(startWithReadsHeld(markingTerminal));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));
    terminal.type(startMarker + "echo RAN_1\r");
    std::this_thread::sleep_for(700ms); // for the key's read, held
    ASSERT_NO_FATAL_FAILURE(sendToTheProgram(SIGTERM));
    ASSERT_TRUE(waiting()) << "for the paste to end";

    terminal.type(pasteOf(KiB) + endMarker + pasteOf(3 * KiB + 200) + startMarker + pasteOf(100));
    std::this_thread::sleep_for(900ms); // for both reads, held
    EXPECT_TRUE(waiting()) << "the signal did not wait for the second paste";
    terminal.type(endMarker);
    EXPECT_TRUE(endedWithZero());
    EXPECT_TRUE(terminal.hasInitialSettings());
    std::remove(log.c_str());
}

struct HandBackCase {
    const char* name;
    std::size_t length; // of the write during which the keys come
    friend void PrintTo(const HandBackCase& c, std::ostream* os) { *os << c.name; }
};

class HandBackTest : public UnderStraceTest, public ::testing::WithParamInterface<HandBackCase> {
  public:
    void SetUp() override {
        UnderStraceTest::SetUp();
        static const std::string whyNot = whyBlockedCallsCannotBeSeen();
        skipWhere(whyNot);
    }
};

// The hand-back writes first, while nothing typed is echoed (the prompt's
// line end, then marking off), and then gives the settings back and
// discards what was typed: keys typed meanwhile are neither echoed before
// the shell's prompt nor left for the shell, also more of them than the
// line discipline holds (4 KiB), the rest waiting in the pseudo-terminal's
// buffer. strace holds every write to the terminal for a quarter of a
// second (the terminal's alone: the sanitizers' run-time library writes to
// a pipe of its own), and the keys come during the prompt's line end, or
// marking off.
TEST_P(HandBackTest, KeysTypedDuringItAreNeitherEchoedNorLeftForTheShell) {
    ASSERT_NO_FATAL_FAILURE(
        startJob(underStrace(log, "write", "delay_enter=250000", terminal.slaveName()),
                 Start::foreground, markingTerminalUnderStrace));
    ASSERT_NO_FATAL_FAILURE(seePromptAfterTrace(marksOn + prompt));

    terminal.type("x");
    const Clock::time_point deadline = Clock::now() + patience;
    bool held = false;
    while (!(held = inWrite(childOfTheJob(), GetParam().length)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(held) << "no write of " << GetParam().length << " bytes came";
    ASSERT_GT(terminal.typeUntil(pasteOf(16 * KiB), Clock::now() + 100ms), 8 * KiB)
        << "the terminal took too little";
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), "\r\n" + marksOff);
    expectTerminalHandedBack();
    std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(Pause, HandBackTest,
                         ::testing::Values(HandBackCase{"DuringTheLineEnd", 1},
                                           HandBackCase{"DuringMarkingOff", marksOff.size()}),
                         ::testing::PrintToStringParamName());

struct FailureCase {
    const char* name;
    const char* call;  // the system call that fails from some entry on
    const char* error; // as strace names it
    bool once;         // only at that entry, as where a terminal refuses one call
    // Stopped by SIGSTOP at the first prompt and continued, so that the
    // retake's calls come too. (After SIGTSTP the continue is caught at the
    // next wait, which would take the mode again after a refused retake.)
    bool stopped = false;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailureTest : public UnderStraceTest, public ::testing::WithParamInterface<FailureCase> {};

// The call fails from its every entry in turn on, as on a terminal that is
// gone, or at that entry alone; the sweep ends at the first run in which
// none failed. The program ends with status 0: it neither spins nor waits
// for a key that cannot come, and where only the wait makes the call, it
// ends at once once the call fails for good. Where the terminal's own
// calls work, it is handed back as it was found.
TEST_P(FailureTest, AFailingCallEndsTheWaitWithStatusZero) {
    const FailureCase& failure = GetParam();
    const std::string call = failure.call;
    // Only the calls on the terminal: the sanitizers' run-time library
    // reads and writes files and pipes of its own.
    const std::string onTheTerminal = call == "read" ? "/dev/tty" : terminal.slaveName();
    for (int nth = 1;; ++nth) {
        ASSERT_LT(nth, 500) << "every run met a failure";
        ASSERT_NO_FATAL_FAILURE(
            startJob(underStrace(log, call,
                                 std::string("error=") + failure.error +
                                     ":when=" + std::to_string(nth) + (failure.once ? "" : "+"),
                                 onTheTerminal),
                     Start::foreground, markingTerminalUnderStrace));
        const InjectedRun run = runWithKeys(*this, stillWaiting, failure.stopped ? SIGSTOP : 0);
        const std::string where = " with " + call + " failing " + (failure.once ? "at" : "from") +
                                  " its #" + std::to_string(nth);
        ASSERT_EQ(run.report.kind, Kind::ended) << where << ": " << describe(run.report);
        ASSERT_TRUE(exitedWithZero(run.report.status))
            << where << ": " << describeStatus(run.report.status);
        terminal.inputLeftOver(); // a key the program could not read
        if (call != "ioctl") {
            ASSERT_TRUE(terminal.hasInitialSettings()) << where;
        }
        if (call != "ioctl" && call != "write") {
            ASSERT_FALSE(leavesPastesMarked(run.screen)) << "pastes still marked" << where;
        }
        if (!injected(log)) {
            break;
        }
        if (!failure.once && call != "write" && answersAreTimed()) {
            const std::optional<std::chrono::microseconds> took = fromFailureToExit(log);
            ASSERT_TRUE(took) << "strace did not log the failure and the exit" << where;
            EXPECT_LE(took->count(), std::chrono::microseconds(atOnce).count())
                << "it ended " << took->count() << " us after the failure" << where;
        }
    }
    std::remove(log.c_str());
}

// EIO is what a terminal that hung up gives; pselect has no such error,
// and fails for want of kernel memory.
INSTANTIATE_TEST_SUITE_P(Pause, FailureTest,
                         ::testing::Values(FailureCase{"AtATerminalCall", "ioctl", "EIO", true},
                                           FailureCase{"AtATerminalCallAfterASigstop", "ioctl",
                                                       "EIO", true, true},
                                           FailureCase{"FromAWriteOn", "write", "EIO", false},
                                           FailureCase{"FromAWaitOn", "pselect6", "ENOMEM", false},
                                           FailureCase{"FromAReadOn", "read", "EIO", false}),
                         ::testing::PrintToStringParamName());

} // namespace
