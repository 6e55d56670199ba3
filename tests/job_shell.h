#ifndef SELECTION_SORT_TESTS_JOB_SHELL_H
#define SELECTION_SORT_TESTS_JOB_SHELL_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "terminal.h"

// Plays an interactive shell with job control on a pseudo-terminal: it leads
// a new session there, starts a command as a job in a process group of its
// own (in the foreground or the background), takes the terminal back when
// the job stops, and continues it with fg or bg. A job of such a shell sits
// in a process group that is not orphaned, so SIGTSTP stops it for real.
// Like dash, and unlike bash and zsh, it never sets terminal modes of its
// own: what a job leaves on the terminal stays there.
class JobShell {
  public:
    enum class Start {
        foreground,
        // In the foreground, and left there when it stops: a continue from
        // anyone lets it run on in the foreground.
        foregroundEvenWhenStopped,
        background,
        // As `ssh -t host command` or `script -c command`: the job leads a
        // session of its own with the terminal as its controlling terminal.
        // Its process group is orphaned, so the kernel drops SIGTSTP.
        sessionLeader,
    };

    // What became of the job, as the shell reports it to the test.
    struct Report {
        // started: only the constructor sees it; tookTerminal: the shell has
        // done as takeTerminal asked. (An int, for the pipe between them.)
        enum class Kind : int { none, started, stopped, continued, tookTerminal, ended };
        Kind kind = Kind::none;
        // For `started` the job's pid; for `stopped` the stop signal; for
        // `ended` the status as waitpid reports it.
        int status = 0;
        // For `ended`: the processor time that the job's first process took,
        // and its children that it waited for, in microseconds.
        std::int64_t processorMicroseconds = 0;
    };

    // Runs `command` (a path and its arguments) with exactly `environment`;
    // stderr goes to a pipe. With `openUpTo`, the job also finds every
    // descriptor from 3 up to it open, as a build server or an IDE that
    // leaks them leaves it (the limit on open descriptors must allow it).
    JobShell(const PseudoTerminal& terminal, const std::vector<std::string>& command,
             const std::vector<std::string>& environment, Start start, int openUpTo = 0);
    ~JobShell();
    JobShell(const JobShell&) = delete;
    JobShell& operator=(const JobShell&) = delete;

    // Why the job could not be started; empty when it was.
    const std::string& error() const { return failure; }
    // The job's first process, which also names its process group.
    pid_t job() const { return jobPid; }

    // The next thing that happens to the job within `wait`, or `none`. A
    // stopped job that someone else continues is `continued`, and runs on
    // in the background.
    Report nextReport(std::chrono::milliseconds wait = patience);
    // Like the shell's fg: the terminal to the job, then SIGCONT.
    void foreground() const { order(Order::foreground); }
    // Like the shell's bg: SIGCONT, the terminal stays with the shell.
    void background() const { order(Order::background); }
    // While the job runs: the shell takes the terminal back and tells the
    // job nothing, as a shell does that sees a stop only after a continue
    // has already let the job run on. Reported as `tookTerminal`.
    void takeTerminal() const { order(Order::takeTerminal); }
    // Everything the job wrote to stderr; call after it has ended.
    std::string stderrText() const;
    // When the job was started, and when its end was reported, if it was.
    Clock::time_point startedAt() const { return startTime; }
    const std::optional<Clock::time_point>& endedAt() const { return endReportedAt; }
    // The report of its end, once nextReport has given it.
    const std::optional<Report>& endReport() const { return end; }

    // What the test tells the shell to do: fg or bg with a stopped job,
    // takeTerminal with a running one.
    enum class Order : char { foreground, background, takeTerminal };

  private:
    void order(Order what) const;

    pid_t shellPid = -1;
    pid_t jobPid = -1;
    Clock::time_point startTime = Clock::now();
    std::optional<Report> end;
    std::optional<Clock::time_point> endReportedAt;
    int reportFd = -1;
    int commandFd = -1;
    int errFd = -1;
    std::string failure;
};

#endif
