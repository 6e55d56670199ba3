#include "job_shell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"

namespace {

using Kind = JobShell::Report::Kind;

// One report from the shell process to the test. Pipe writes this small are
// atomic, so a report is never split; an int-sized kind, an int and a
// 64-bit count leave no padding unwritten.
void send(int fd, Kind kind, int status, const rusage& usage = {}) {
    const auto microseconds = [](const timeval& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
    };
    const JobShell::Report report{kind, status,
                                  microseconds(usage.ru_utime) + microseconds(usage.ru_stime)};
    // One the test does not get fails it at its deadline.
    [[maybe_unused]] const ssize_t written = write(fd, &report, sizeof report);
}

std::optional<JobShell::Report> receive(int fd, std::chrono::milliseconds wait) {
    pollfd ready{fd, POLLIN, 0};
    JobShell::Report report{};
    if (poll(&ready, 1, static_cast<int>(wait.count())) != 1 ||
        read(fd, &report, sizeof report) != sizeof report) {
        return std::nullopt;
    }
    return report;
}

// Makes `ttyName` the controlling terminal of the caller, which has just
// started a session: opening it does so on System V and Linux, the BSDs
// need TIOCSCTTY as well.
int takeTerminal(const std::string& ttyName) {
    const int tty = open(ttyName.c_str(), O_RDWR);
    if (tty >= 0) {
        ioctl(tty, TIOCSCTTY, 0);
    }
    return tty;
}

// While the job is stopped: the test's fg or bg, or a SIGCONT from someone
// else, after which the job runs on in the background. Returns false once
// the job has ended (killed while stopped).
bool waitWhileStopped(int tty, pid_t job, int reportFd, int commandFd) {
    for (;;) {
        pollfd order{commandFd, POLLIN, 0};
        if (poll(&order, 1, 5) == 1) {
            JobShell::Order what{};
            if (read(commandFd, &what, sizeof what) != sizeof what) {
                kill(-job, SIGKILL);
                return true;
            }
            if (what == JobShell::Order::foreground) {
                tcsetpgrp(tty, job);
            }
            kill(-job, SIGCONT);
            return true;
        }
        int status = 0;
        rusage usage{};
        if (wait4(job, &status, WNOHANG | WCONTINUED, &usage) == job) {
            if (WIFCONTINUED(status)) {
                send(reportFd, Kind::continued, 0);
                return true;
            }
            send(reportFd, Kind::ended, status, usage);
            return false;
        }
    }
}

// The shell process's whole life; it never returns.
[[noreturn]] void runShell(const std::string& ttyName, const std::vector<std::string>& command,
                           const Environment& environment, JobShell::Start start, int openUpTo,
                           int reportFd, int commandFd, int errFd) {
    const bool leader = start == JobShell::Start::sessionLeader;
    const bool keepsTerminal = start != JobShell::Start::foregroundEvenWhenStopped;
    const bool foreground = start == JobShell::Start::foreground || !keepsTerminal;
    setsid();
    // A session leader's job takes the terminal for its own session.
    const int tty = leader ? open(ttyName.c_str(), O_RDWR | O_NOCTTY) : takeTerminal(ttyName);
    if (tty < 0) {
        _exit(1);
    }
    // A shell hands the terminal to its jobs while it is in the background
    // itself; with SIGTTOU blocked, tcsetpgrp is allowed to.
    sigset_t ttou;
    sigset_t original;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &original);
    // A hang-up of the terminal sends SIGHUP to the session leader, this
    // process, which must live to report what became of the job. Its job
    // gets the default action back.
    std::signal(SIGHUP, SIG_IGN);
    // Jobs that are ended by a fault signal leave no core files behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    const pid_t job = fork();
    if (job == 0) {
        int jobTty = tty;
        if (leader) {
            setsid();
            jobTty = takeTerminal(ttyName);
        } else {
            setpgid(0, 0);
            if (foreground) {
                tcsetpgrp(tty, getpid());
            }
        }
        sigprocmask(SIG_SETMASK, &original, nullptr);
        std::signal(SIGHUP, SIG_DFL);
        dup2(jobTty, STDIN_FILENO);
        dup2(jobTty, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        for (const int fd : {tty, jobTty, errFd, reportFd, commandFd}) {
            close(fd);
        }
        for (int fd = STDERR_FILENO + 1; fd <= openUpTo; ++fd) {
            dup2(STDIN_FILENO, fd);
        }
        execCommand(command, environment);
    }
    close(errFd);
    if (job < 0) {
        _exit(1);
    }
    // Both sides set the group, so that it exists before either goes on. A
    // session leader's job sets its own, and would fail to if this came
    // first.
    if (!leader) {
        setpgid(job, job);
    }
    if (foreground) {
        tcsetpgrp(tty, job);
    }
    send(reportFd, Kind::started, job);

    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t changed = wait4(job, &status, WUNTRACED | WNOHANG, &usage);
        if (changed < 0 && errno != EINTR) {
            _exit(1);
        }
        if (changed == job) {
            if (!WIFSTOPPED(status)) {
                send(reportFd, Kind::ended, status, usage);
                _exit(0);
            }
            if (keepsTerminal) {
                tcsetpgrp(tty, getpgrp());
            }
            send(reportFd, Kind::stopped, WSTOPSIG(status));
            if (!waitWhileStopped(tty, job, reportFd, commandFd)) {
                _exit(0);
            }
            continue;
        }
        pollfd order{commandFd, POLLIN, 0};
        JobShell::Order what{};
        if (poll(&order, 1, 5) == 1 && read(commandFd, &what, sizeof what) == sizeof what &&
            what == JobShell::Order::takeTerminal) {
            tcsetpgrp(tty, getpgrp());
            send(reportFd, Kind::tookTerminal, 0);
        }
    }
}

} // namespace

JobShell::JobShell(const PseudoTerminal& terminal, const std::vector<std::string>& command,
                   const std::vector<std::string>& environment, Start start, int openUpTo) {
    int reportPipe[2];
    int commandPipe[2];
    int errPipe[2];
    if (pipe(reportPipe) != 0 || pipe(commandPipe) != 0 || pipe(errPipe) != 0) {
        failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // A child must not inherit unwritten test output and write it again.
    std::fflush(nullptr);
    shellPid = fork();
    if (shellPid == 0) {
        for (const int fd :
             {terminal.master(), terminal.slave(), reportPipe[0], commandPipe[1], errPipe[0]}) {
            close(fd);
        }
        runShell(terminal.slaveName(), command, environment, start, openUpTo, reportPipe[1],
                 commandPipe[0], errPipe[1]);
    }
    for (const int fd : {reportPipe[1], commandPipe[0], errPipe[1]}) {
        close(fd);
    }
    reportFd = reportPipe[0];
    commandFd = commandPipe[1];
    errFd = errPipe[0];
    if (shellPid < 0) {
        failure = std::string("fork: ") + std::strerror(errno);
        return;
    }
    const std::optional<Report> started = receive(reportFd, patience);
    if (!started || started->kind != Kind::started) {
        failure = "the shell did not start the job";
        return;
    }
    jobPid = started->status;
}

JobShell::~JobShell() {
    if (jobPid > 0 && !end) {
        kill(-jobPid, SIGKILL);
    }
    for (const int fd : {reportFd, commandFd, errFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (shellPid > 0) {
        waitForExit(shellPid);
    }
}

JobShell::Report JobShell::nextReport(std::chrono::milliseconds wait) {
    if (end) {
        return Report{};
    }
    const Report report = receive(reportFd, wait).value_or(Report{});
    if (report.kind == Kind::ended) {
        end = report;
        endReportedAt = Clock::now();
    }
    return report;
}

void JobShell::order(Order what) const {
    ASSERT_EQ(write(commandFd, &what, sizeof what), static_cast<ssize_t>(sizeof what));
}

std::string JobShell::stderrText() const {
    std::string text;
    readUntil(
        errFd, text, [](const std::string&) { return false; }, Clock::now() + patience);
    return text;
}
