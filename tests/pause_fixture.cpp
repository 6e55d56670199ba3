/*
 * Starts the program as a job on a pseudo-terminal, acts on it with signals and keys, and judges
 * what it does by the reports of its shell, by the screen and by what /proc tells of it. startJob
 * puts a JobShell into `shell`, which the other job methods dereference, so it has to come first.
 * The verdicts on a stop or an end take their report through reportDue, and a report once read is
 * gone, so checks must follow the order of events. retireJob, at the next start or at TearDown,
 * holds the job's processor time against how long it lasted.
 */
#include "pause_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

// With sh -c, the word after the script becomes $0 and the rest $1 onwards, so a script runs the
// program as "$0" and finds `args` in "$@".
std::vector<std::string> inShell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> command{"/bin/sh", "-c", script, SELECTION_SORT_EXE};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::string pasteOf(std::size_t bytes) {
    std::string paste;
    while (paste.size() < bytes) {
        paste += pastedLine;
    }
    // Whole lines were added until there was enough, so the last one may be cut short: 25 bytes of
    // a 10-byte line are two lines and a half.
    paste.resize(bytes);
    return paste;
}

// The last piece may be shorter, and an empty text gives no pieces: "abcde" by 2 is "ab", "cd",
// "e". A size of 0 would never move on.
std::vector<std::string> inChunks(const std::string& text, std::size_t size) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < text.size(); at += size) {
        chunks.push_back(text.substr(at, size));
    }
    return chunks;
}

Typist pasteSlowly(const PseudoTerminal& terminal, std::size_t bytes) {
    // The markers are cut up as well, 6 bytes each, so a paste of 100 bytes becomes 112 pieces and
    // both markers arrive split.
    return Typist(terminal, inChunks(marked(pasteOf(bytes)), 1), std::chrono::milliseconds(1));
}

std::string describe(const JobShell::Report& report) {
    switch (report.kind) {
    case Kind::none:
        return "nothing happened";
    case Kind::started:
        return "started";
    case Kind::stopped:
        return "stopped by signal " + std::to_string(report.status);
    case Kind::continued:
        return "continued by someone else";
    case Kind::tookTerminal:
        return "the shell took the terminal";
    case Kind::ended:
        return describeStatus(report.status);
    }
    // Only for a value that is no enumerator: a report comes off a pipe as raw bytes.
    return "?";
}

std::string whyBlockedCallsCannotBeSeen() {
    if (SELECTION_SORT_EMULATED != 0) {
        return "the program runs under an emulator, whose system calls /proc would show";
    }
    // Asked of this process itself, since a kernel built without the feature has the file for no
    // process.
    if (!std::ifstream("/proc/self/syscall")) {
        return "this host has no /proc/PID/syscall";
    }
    return "";
}

// As /proc/PID/syscall shows it: the call's number in decimal, then its
// arguments in hexadecimal.
bool inWrite(pid_t pid, std::optional<std::size_t> length) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    std::string buffer;
    std::string count;
    // A process that is not blocked shows the word "running" instead, so reading the number fails
    // and the answer is false. The arguments are converted only once all four fields were read;
    // stoul in base 16 accepts their 0x, so 0x3f is a length of 63.
    return static_cast<bool>(file >> number >> fd >> buffer >> count) && number == SYS_write &&
           std::stoul(fd, nullptr, 16) == STDOUT_FILENO &&
           (!length || std::stoul(count, nullptr, 16) == *length);
}

// The pid and the name are left out: index 0 is the third field, and field n is at index n - 3.
// Empty if the file could not be read.
std::vector<std::string> statFields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The second field, the command's name in parentheses, may hold blanks.
    const std::size_t nameEnd = stat.rfind(')');
    std::vector<std::string> fields;
    if (nameEnd != std::string::npos) {
        std::istringstream rest(stat.substr(nameEnd + 1));
        for (std::string field; rest >> field;) {
            fields.push_back(field);
        }
    }
    return fields;
}

// Setting the variable to anything, even to nothing, turns the time limit in reportDue off; it is
// looked up once per test process.
bool answersAreTimed() {
    static const bool timed = std::getenv("SELECTION_SORT_UNTIMED") == nullptr;
    return timed;
}

bool systemCanRun(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> programWithBlocked(const std::string& signal) {
    // exec makes env take the shell's place, and env then the program's, so the job's first
    // process is the program itself and send reaches it. A blocked signal stays blocked across
    // both.
    return inShell("exec /usr/bin/env --block-signal=" + signal + " \"$0\"");
}

void PauseTest::SetUp() {
    if (terminal.unavailable()) {
        GTEST_SKIP() << "this host has no pseudo-terminals (" << terminal.error() << ")";
    }
    ASSERT_EQ(terminal.error(), "");
}

void PauseTest::TearDown() { retireJob(); }

// GTEST_SKIP returns from this function only: called in SetUp it keeps the test body from running,
// but a test body that calls it goes on. A reason given earlier stands.
void PauseTest::skipWhere(const std::string& whyNot) {
    if (!IsSkipped() && !whyNot.empty()) {
        GTEST_SKIP() << whyNot;
    }
}

void PauseTest::startJob(const std::vector<std::string>& command, Start start,
                         const std::vector<std::string>& more, int openUpTo) {
    // emplace alone would end the old job too, but without checking its processor time.
    retireJob();
    // The job gets this environment and no other, so a command outside that directory needs its
    // full path.
    std::vector<std::string> environment{std::string("PATH=") + SELECTION_SORT_FAKE_PAUSE_DIR};
    environment.insert(environment.end(), more.begin(), more.end());
    ASSERT_EQ(shell.emplace(terminal, command, environment, start, openUpTo).error(), "");
}

// kill with a pid below 1 would signal a whole group, or every process.
void PauseTest::send(int signal) {
    ASSERT_GT(shell->job(), 0);
    kill(shell->job(), signal);
    dueAtOnce();
}

void PauseTest::sendToTheProgram(int signal) const {
    const pid_t child = childOfTheJob();
    // childOfTheJob gives -1 for no child, and kill with -1 would signal every process it may.
    ASSERT_GT(child, 0) << "the job's first process has no child";
    kill(child, signal);
}

void PauseTest::seePromptAfterTrace(const std::string& shown) {
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, shown)) << "no prompt; the screen shows:\n"
                                                            << screen;
    // Waiting for the end of the screen lets anything come before it; this comparison allows only
    // the trace.
    EXPECT_EQ(screen, traceOnScreen + shown);
    ASSERT_TRUE(waitingAtThePrompt());
}

void PauseTest::stop(int signal, const std::string& lineEnd) {
    send(signal);
    ASSERT_TRUE(stoppedBy(signal));
    // SIGSTOP cannot be caught, so the program has no chance to end its line or restore the
    // terminal first.
    if (signal == SIGSTOP) {
        return;
    }
    EXPECT_TRUE(terminal.hasInitialSettings()) << "while stopped";
    // Or the shell's "Stopped" would land on the prompt's line.
    EXPECT_EQ(terminal.readScreenNow(), lineEnd) << "the line was not ended before the stop";
}

void PauseTest::nothingHappensTillAKey() {
    ASSERT_TRUE(nothingHappens());
    EXPECT_EQ(terminal.readScreenNow(), "");
    terminal.type("x");
    EXPECT_TRUE(endedWithZero());
    // The exact text also shows that the key was not echoed, which would give "x\r\n".
    EXPECT_EQ(terminal.readScreenNow(), "\r\n");
}

void PauseTest::fgThenEndWithAKey(const std::string& shown, const std::string& keyEnds) {
    // The job must be stopped and its stop reported: the shell process drops an fg order that it
    // reads while the job runs.
    shell->foreground();
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, shown)) << "no new prompt: " << screen;
    EXPECT_EQ(screen, shown);
    ASSERT_TRUE(waitingAtThePrompt());
    terminal.type("x");
    EXPECT_TRUE(endedWithZero());
    EXPECT_EQ(terminal.readScreenNow(), keyEnds);
}

pid_t PauseTest::childOfTheJob() const {
    const std::string job = std::to_string(shell->job());
    const std::string children = readFile("/proc/" + job + "/task/" + job + "/children");
    // The file lists pids with blanks between them and stol stops at the first blank, so of
    // several children the first is taken.
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

namespace {

// The processor time that `pid` has taken so far, as /proc/PID/stat gives
// it in clock ticks (its 14th and 15th fields, user and system time); none
// where it cannot be read.
std::optional<std::chrono::milliseconds> processorTime(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    // Fields 14 and 15 are at indexes 11 and 12, so 13 entries are needed.
    if (fields.size() < 13) {
        return std::nullopt;
    }
    const long ticks = std::stol(fields[11]) + std::stol(fields[12]);
    // Multiplied before dividing, or less than a second would be lost: 7 ticks at 100 a second are
    // 70 ms, where 7 / 100 is 0.
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// How many times `pid` has gone to sleep of its own accord, as in a wait
// that found nothing: each wake-up of a wait is one. None where
// /proc/PID/status cannot be read, or where a tracer (strace) holds the
// process, which stops it at each of its system calls.
std::optional<long> sleepsOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::optional<long> sleeps;
    for (std::string line; std::getline(file, line);) {
        static const std::string tracer = "TracerPid:";
        static const std::string field = "voluntary_ctxt_switches:";
        if (line.compare(0, tracer.size(), tracer) == 0 &&
            std::stol(line.substr(tracer.size())) != 0) {
            return std::nullopt;
        }
        // Compared from the start of the line, so the nonvoluntary_ctxt_switches line does not
        // match.
        if (line.compare(0, field.size(), field) == 0) {
            sleeps = std::stol(line.substr(field.size()));
        }
    }
    return sleeps;
}

// The processor time of a run of the program that does not wait (its
// start-up and the trace), however slowly this host runs it: under an
// emulator or valgrind, say. Every job may take a few times this.
std::chrono::microseconds startUpTime() {
    static const std::chrono::microseconds measured = [] {
        // Counts only children that have ended and been waited for. retireJob asks while its shell
        // process is still unreaped, so that job's time stays out of the difference.
        const auto children = [] {
            rusage usage{};
            getrusage(RUSAGE_CHILDREN, &usage);
            return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        };
        const auto before = children();
        runProgram();
        return children() - before;
    }();
    return measured;
}

} // namespace

std::optional<std::chrono::milliseconds> PauseTest::processorTimeOfTheJob() const {
    std::optional<std::chrono::milliseconds> total = processorTime(shell->job());
    const pid_t child = childOfTheJob();
    if (total && child > 0) {
        const std::optional<std::chrono::milliseconds> more = processorTime(child);
        // Half a sum would be worse than none: a child missing from one of two samples would look
        // like a jump in time used.
        total = more ? std::optional(*total + *more) : std::nullopt;
    }
    return total;
}

::testing::AssertionResult PauseTest::waiting(std::chrono::milliseconds watch) {
    // Start-up work falls into this first part; processor time is compared over the second only.
    // If `watch` and stillWaiting were both 400 ms, it would be sampled after 200 ms and again
    // after 400. A `watch` below half of stillWaiting would make the timeout negative, with which
    // poll waits without limit.
    JobShell::Report report = shell->nextReport(watch - stillWaiting / 2);
    const std::optional<std::chrono::milliseconds> before = processorTimeOfTheJob();
    if (report.kind == Kind::none) {
        report = shell->nextReport(stillWaiting / 2);
    }
    if (report.kind != Kind::none) {
        return ::testing::AssertionFailure() << "did not wait: " << describe(report);
    }
    const std::optional<std::chrono::milliseconds> after = processorTimeOfTheJob();
    if (before && after && *after - *before > spinning) {
        return ::testing::AssertionFailure()
               << "spins: " << (*after - *before).count() << " ms of processor time in "
               << (stillWaiting / 2).count() << " ms";
    }
    return ::testing::AssertionSuccess();
}

// Nothing is typed at the prompt, so only the wait's own looks wake it.
::testing::AssertionResult PauseTest::waitingAtThePrompt() {
    const pid_t child = childOfTheJob();
    // Where a shell or a tracer runs the program, the child is the one at the prompt.
    const pid_t waiter = child > 0 ? child : shell->job();
    const std::optional<long> before = sleepsOf(waiter);
    const Clock::time_point from = Clock::now();
    if (::testing::AssertionResult still = waiting(); !still) {
        return still;
    }
    const std::optional<long> after = sleepsOf(waiter);
    const auto watched = Clock::now() - from;
    // One more than the whole intervals, as the first look may come right at the start: with a
    // look every 100 ms, 250 ms can hold those at 10, 110 and 210, and 250 / 100 + 1 is 3.
    const long looks = static_cast<long>(watched / looksEvery) + 1;
    if (before && after && *after - *before > looks) {
        return ::testing::AssertionFailure()
               << "woke " << *after - *before << " times in "
               << std::chrono::duration_cast<std::chrono::milliseconds>(watched).count()
               << " ms at the prompt, where it looks every " << looksEvery.count() << " ms";
    }
    return ::testing::AssertionSuccess();
}

JobShell::Report PauseTest::reportDue(std::chrono::milliseconds wait) {
    const JobShell::Report report = shell->nextReport(wait);
    if (answerDueFrom && answersAreTimed()) {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *answerDueFrom);
        // A stop gets stopCheck on top. If nothing happened, the whole wait counts as the time
        // taken, so that can fail here too.
        const auto bound = atOnce + (report.kind == Kind::stopped ? stopCheck : 0ms);
        EXPECT_LE(took.count(), bound.count())
            << "answered after " << took.count() << " ms, not at once: " << describe(report);
    }
    // One answer for each event: a later report is not timed from the same moment.
    answerDueFrom.reset();
    return report;
}

void PauseTest::retireJob() {
    if (!shell) {
        return;
    }
    std::optional<std::chrono::microseconds> used;
    // Set only if a test has read the report of the end; otherwise the job is sampled as it is
    // now, which has to happen before the reset below kills it.
    if (const std::optional<JobShell::Report>& end = shell->endReport()) {
        used = std::chrono::microseconds(end->processorMicroseconds);
    } else if (const std::optional<std::chrono::milliseconds> sampled = processorTimeOfTheJob()) {
        used = *sampled;
    }
    const auto lasted = shell->endedAt().value_or(Clock::now()) - shell->startedAt();
    // Its start-up a few times over (a shell's or a tracer's too), and a
    // twentieth of the time it lasted.
    const auto allowed = 3 * startUpTime() + 20ms +
                         std::chrono::duration_cast<std::chrono::microseconds>(lasted) / 20;
    // With a start-up of 10 ms and a job that lasted 2 s, 30 + 20 + 100 = 150 ms are allowed,
    // while a busy loop would take nearly 2000.
    if (used) {
        EXPECT_LE(used->count(), allowed.count())
            << "the job took " << used->count() / 1000 << " ms of processor time in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()
            << " ms: it does not wait, it spins";
    }
    shell.reset();
}

::testing::AssertionResult PauseTest::stoppedBy(int signal) {
    const JobShell::Report report = reportDue();
    if (report.kind == Kind::stopped && report.status == signal) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected a stop by signal " << signal << ", but " << describe(report);
}

::testing::AssertionResult PauseTest::endedWithZero() {
    const JobShell::Report report = reportDue();
    if (report.kind != Kind::ended) {
        return ::testing::AssertionFailure() << "the program did not end: " << describe(report);
    }
    if (const ::testing::AssertionResult zero = exitedWithZero(report.status); !zero) {
        return zero;
    }
    // Only after the end was reported: stderrText reads until the pipe is closed or its patience
    // runs out.
    const std::string err = shell->stderrText();
    if (!err.empty()) {
        return ::testing::AssertionFailure() << "it wrote to stderr: " << err;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PauseTest::diedBy(int signal) {
    const JobShell::Report report = reportDue();
    // A shell's way of passing a signal on, an exit with 128 plus its number, does not count:
    // status 143 is no death by SIGTERM.
    if (report.kind == Kind::ended && WIFSIGNALED(report.status) &&
        WTERMSIG(report.status) == signal) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected an end by signal " << signal << ", but " << describe(report);
}

void PauseTest::expectTerminalHandedBack() const {
    EXPECT_TRUE(terminal.hasInitialSettings());
    EXPECT_FALSE(terminal.inputLeftOver()) << "input was left for the shell";
}

void PauseTest::expectNothingReachesTheShell(const std::string& handingBack) {
    std::string screen;
    ASSERT_TRUE(terminal.readScreenUntilEnd(screen, echoOnScreen)) << screen;
    EXPECT_EQ(screen, "\r\n" + handingBack + echoOnScreen);
    // The shell reads its input in order, so anything left over from before would run ahead of the
    // line typed here, and its output would be on this screen.
    screen = whatTheShellShows();
    EXPECT_EQ(screen.find("RAN_42"), std::string::npos) << "input ran in the shell: " << screen;
    EXPECT_TRUE(terminal.hasInitialSettings());
}

std::string PauseTest::whatTheShellShows() {
    // The echo of the typed line shows the sum unworked, so DONE_2 appears only if the shell ran
    // it. The \x04 is Ctrl-D, the end of input, on which the shell exits with the status of echo,
    // 0.
    terminal.type("echo DONE_$((1+1))\r\x04");
    EXPECT_TRUE(endedWithZero());
    std::string screen = terminal.readScreenNow();
    EXPECT_NE(screen.find("DONE_2"), std::string::npos) << "the shell read nothing: " << screen;
    return screen;
}
