#include "job_shell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One message from the shell process to the test. Pipe writes this small are
// atomic, so a message is never split; two ints leave no padding unwritten.
struct Message {
    int kind; // 'P' job started (value: pid), 'S' stopped (signal), 'E' ended (status)
    int value;
};

void send(int fd, int kind, int value) {
    const Message message{kind, value};
    static_cast<void>(write(fd, &message, sizeof message));
}

// The shell process's whole life; it never returns.
[[noreturn]] void runShell(const std::string& ttyName, const std::vector<std::string>& command,
                           const Environment& environment, JobShell::Start start, int reportFd,
                           int commandFd, int errFd) {
    // Opening the terminal as a new session's leader makes it the controlling
    // terminal on System V and Linux; the BSDs need TIOCSCTTY as well.
    setsid();
    const int tty = open(ttyName.c_str(), O_RDWR);
    if (tty < 0) {
        _exit(1);
    }
    ioctl(tty, TIOCSCTTY, 0);
    // A shell hands the terminal to its jobs while it is in the background
    // itself; with SIGTTOU blocked, tcsetpgrp is allowed to.
    sigset_t ttou;
    sigset_t original;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &original);
    const bool foreground = start == JobShell::Start::foreground;
    // Jobs that are ended by a fault signal leave no core files behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        if (foreground) {
            tcsetpgrp(tty, getpid());
        }
        sigprocmask(SIG_SETMASK, &original, nullptr);
        dup2(tty, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        for (const int fd : {tty, errFd, reportFd, commandFd}) {
            close(fd);
        }
        execCommand(command, environment);
    }
    close(errFd);
    if (job < 0) {
        _exit(1);
    }
    // Both sides set the group, so that it exists before either goes on.
    setpgid(job, job);
    if (foreground) {
        tcsetpgrp(tty, job);
    }
    send(reportFd, 'P', job);

    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) {
            if (errno == EINTR) {
                continue;
            }
            _exit(1);
        }
        if (!WIFSTOPPED(status)) {
            send(reportFd, 'E', status);
            _exit(0);
        }
        tcsetpgrp(tty, getpgrp());
        send(reportFd, 'S', WSTOPSIG(status));
        char order = 0;
        if (read(commandFd, &order, 1) != 1) {
            kill(-job, SIGKILL);
            continue;
        }
        if (order == 'f') {
            tcsetpgrp(tty, job);
        }
        kill(-job, SIGCONT);
    }
}

} // namespace

JobShell::JobShell(const PseudoTerminal& terminal, const std::vector<std::string>& command,
                   const std::string& path, Start start) {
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
        runShell(terminal.slaveName(), command, std::vector<std::string>{"PATH=" + path}, start,
                 reportPipe[1], commandPipe[0], errPipe[1]);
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
    Message started{};
    pollfd ready{reportFd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) != 1 ||
        read(reportFd, &started, sizeof started) != sizeof started || started.kind != 'P') {
        failure = "the shell did not start the job";
        return;
    }
    jobPid = started.value;
}

JobShell::~JobShell() {
    if (jobPid > 0 && !ended) {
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
    Report report;
    pollfd ready{reportFd, POLLIN, 0};
    Message message{};
    if (ended || poll(&ready, 1, static_cast<int>(wait.count())) != 1 ||
        read(reportFd, &message, sizeof message) != sizeof message) {
        return report;
    }
    report.status = message.value;
    if (message.kind == 'E') {
        report.kind = Report::Kind::ended;
        ended = true;
    } else if (message.kind == 'S') {
        report.kind = Report::Kind::stopped;
    }
    return report;
}

void JobShell::command(char c) const { ASSERT_EQ(write(commandFd, &c, 1), 1); }

std::string JobShell::stderrText() const {
    std::string text;
    readUntil(
        errFd, text, [](const std::string&) { return false; },
        std::chrono::steady_clock::now() + patience);
    return text;
}
