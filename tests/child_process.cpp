/*
 * Runs the program under test as a child process and collects its output and wait status.
 * runProgram makes two pipes and forks; the child wires its streams and goes on into execCommand,
 * while the parent empties both pipes with drain and then reaps the child with waitForExit. A
 * failed pipe or fork is recorded as a test failure and leaves the result's status at -1.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace {

// The pointers aim into the caller's strings, so these must stay alive and unchanged until execve
// has read them. The closing null ends the list, as execve expects.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Reads both pipes to their end, together, so that neither can fill up.
// Returns false if they are still open at the deadline.
bool drain(int outFd, int errFd, ChildResult& result, Clock::time_point deadline) {
    pollfd fds[] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const int ready = poll(fds, 2, millisecondsUntil(deadline));
        if (ready == 0) {
            return false;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (std::size_t k = 0; k < 2; ++k) {
            // Any event counts, not only POLLIN: a closed pipe may report just POLLHUP, and the
            // read then returns 0, its end.
            if (fds[k].fd < 0 || fds[k].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips a negative descriptor, so the finished pipe no longer wakes the loop
                // while the other is still read.
                fds[k].fd = -1;
                --open;
            }
        }
    }
    return true;
}

} // namespace

void execCommand(const std::vector<std::string>& command, const Environment& environment) {
    // An ignored signal stays ignored across exec, so the default has to be set before it.
    std::signal(SIGPIPE, SIG_DFL);
    std::vector<std::string> argv = command;
    std::vector<char*> argPointers = pointersTo(argv);
    std::vector<std::string> envp = environment.value_or(std::vector<std::string>{});
    std::vector<char*> envPointers = pointersTo(envp);
    execve(argv[0].c_str(), argPointers.data(), environment ? envPointers.data() : environ);
    // Reached only if execve failed. _exit skips the exit handlers and stream buffers copied from
    // the test runner.
    _exit(127);
}

ChildResult runProgram(const std::vector<std::string>& args, const std::function<void()>& redirect,
                       const Environment& environment) {
    ChildResult result;
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    if (pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    std::vector<std::string> command{SELECTION_SORT_EXE};
    command.insert(command.end(), args.begin(), args.end());
    // A child must not inherit unwritten test output and write it again.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        for (const int fd : {devNull, outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        if (redirect) {
            redirect();
        }
        execCommand(command, environment);
    }
    // While the parent holds a write end open, that pipe never reaches its end, and drain would
    // wait until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    } else {
        // Emptied before the wait, as a child blocked on a full pipe would not exit. A timeout
        // here is not acted on: waitForExit starts its own 10 s, then kills.
        drain(outPipe[0], errPipe[0], result, Clock::now() + patience);
        result.status = waitForExit(pid);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
}

int waitForExit(pid_t pid) {
    using namespace std::chrono_literals;
    const auto deadline = Clock::now() + patience;
    int status = -1;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        // waitpid gives 0 while the child runs. On an error other than EINTR, status is still -1.
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            return status;
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running after " << patience.count() << " s; killed";
            return status;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

::testing::AssertionResult exitedWithZero(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << describeStatus(status);
}

// A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
