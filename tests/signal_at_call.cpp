// Runs a command under ptrace and sends it one or more signals, one after
// the other, as it enters its N-th system call: the signals are then
// pending together when the call runs, as signals that come at one moment
// are. Calls are counted from the one after the command's first write to
// standard output of exactly TEXT, or from its start, and only those with
// the number NUMBER (as in <sys/syscall.h>) where one is given. A stop
// that the command takes is answered at once with SIGCONT, as a shell's fg
// would (its process group keeps the terminal meanwhile). The command's
// status becomes this program's own.
//
// LOG gets one line for each of these, in the order they happen:
//   wrote LENGTH     a write to standard output, from the origin on
//   sent             the signals, at call N
//   stopped SIGNAL   the command stopped
// Usage: signal-at-call LOG N SIGNAL[,SIGNAL...] [--after TEXT] [--only NUMBER]
//            COMMAND [ARG...]
// (signals by number). Linux only: it reads the calls with
// PTRACE_GET_SYSCALL_INFO.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<int> signalsIn(const char* list) {
    std::vector<int> signals;
    for (const char* at = list; *at != '\0';) {
        char* end = nullptr;
        const long signal = std::strtol(at, &end, 10);
        if (end == at || signal < 1 || (*end != ',' && *end != '\0')) {
            return {};
        }
        signals.push_back(static_cast<int>(signal));
        at = *end == ',' ? end + 1 : end;
    }
    return signals;
}

// An address in the tracee, for process_vm_readv, which takes it as a
// pointer.
void* inTheTracee(std::uint64_t address) {
    return reinterpret_cast<void*>(address); // NOLINT(performance-no-int-to-ptr)
}

// The bytes a write or writev of the tracee's hands over; empty for any
// other call, or where they cannot be read.
std::string bytesWritten(pid_t pid, const __ptrace_syscall_info& call) {
    std::vector<iovec> remote;
    if (call.entry.nr == SYS_write) {
        remote.push_back(
            {inTheTracee(call.entry.args[1]), static_cast<std::size_t>(call.entry.args[2])});
    } else if (call.entry.nr == SYS_writev && call.entry.args[2] <= 16) {
        remote.resize(static_cast<std::size_t>(call.entry.args[2]));
        const iovec list{remote.data(), remote.size() * sizeof(iovec)};
        const iovec from{inTheTracee(call.entry.args[1]), list.iov_len};
        if (process_vm_readv(pid, &list, 1, &from, 1, 0) != static_cast<ssize_t>(list.iov_len)) {
            return "";
        }
    }
    std::string bytes;
    for (const iovec& piece : remote) {
        std::string part(piece.iov_len, '\0');
        const iovec local{part.data(), part.size()};
        if (piece.iov_len > 0 &&
            process_vm_readv(pid, &local, 1, &piece, 1, 0) != static_cast<ssize_t>(piece.iov_len)) {
            return "";
        }
        bytes += part;
    }
    return bytes;
}

bool isStop(int signal) {
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// Ends this process as the command ended.
[[noreturn]] void endAs(int status) {
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, WTERMSIG(status));
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 5) {
        std::fputs("usage: signal-at-call LOG N SIGNAL[,SIGNAL...] [--after TEXT] [--only NUMBER] "
                   "COMMAND...\n",
                   stderr);
        return 125;
    }
    const long nth = std::strtol(argv[2], nullptr, 10);
    const std::vector<int> signals = signalsIn(argv[3]);
    int first = 4;
    const char* after = nullptr;
    long only = -1;
    for (; first + 2 < argc && argv[first][0] == '-'; first += 2) {
        if (std::strcmp(argv[first], "--after") == 0) {
            after = argv[first + 1];
        } else if (std::strcmp(argv[first], "--only") == 0) {
            only = std::strtol(argv[first + 1], nullptr, 10);
        } else {
            return 125;
        }
    }
    const int log = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int go[2];
    if (nth < 1 || signals.empty() || log < 0 || pipe2(go, O_CLOEXEC) != 0) {
        return 125;
    }
    // The command waits until it is traced, then execs.
    const pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) {
            _exit(125);
        }
        execv(argv[first], &argv[first]);
        _exit(127);
    }
    close(go[0]);
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (pid < 0 || ptrace(PTRACE_SEIZE, pid, nullptr, options) != 0 || write(go[1], "g", 1) != 1) {
        std::perror("signal-at-call: ptrace");
        return 125;
    }
    close(go[1]);

    bool counting = false; // from exec on, or once the origin was written
    long calls = 0;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, __WALL) != pid) {
            if (errno == EINTR) {
                continue;
            }
            return 125;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            endAs(status);
        }
        const int stopSignal = WSTOPSIG(status);
        const int event = status >> 16;
        int deliver = 0;
        if (event == PTRACE_EVENT_EXEC) {
            counting = after == nullptr;
        } else if (event == PTRACE_EVENT_STOP) {
            // A group-stop: the job control stop as a shell would see it.
            if (isStop(stopSignal)) {
                dprintf(log, "stopped %d\n", stopSignal);
                kill(pid, SIGCONT);
            }
        } else if (stopSignal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) > 0 &&
                call.op == PTRACE_SYSCALL_INFO_ENTRY) {
                const bool counted =
                    counting && (only < 0 || call.entry.nr == static_cast<std::uint64_t>(only));
                if (counted && ++calls == nth) {
                    for (const int signal : signals) {
                        kill(pid, signal);
                    }
                    dprintf(log, "sent\n");
                }
                const bool toOutput = (call.entry.nr == SYS_write || call.entry.nr == SYS_writev) &&
                                      call.entry.args[0] == STDOUT_FILENO;
                if (toOutput && counting) {
                    dprintf(log, "wrote %zu\n", bytesWritten(pid, call).size());
                } else if (toOutput && after != nullptr && bytesWritten(pid, call) == after) {
                    counting = true;
                }
            }
        } else {
            // A signal on its way to the command.
            deliver = stopSignal;
        }
        ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    }
}
