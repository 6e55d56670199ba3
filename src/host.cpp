// Everything that differs between hosts: the entry point, the path from
// std::cout to standard output, broken pipes and the "pause" command.
#include "host.h"

#include "selection_sort.h"

#ifdef _WIN32

#include <cstdlib>

void pauseConsole() { static_cast<void>(std::system("pause")); }

int wmain(int /*argc*/, wchar_t* /*argv*/[]) { return selectionSortMain(); }

#else

#include <cerrno>
#include <csignal>
#include <iostream>
#include <iterator>
#include <streambuf>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Stands in for std::cout's buffer while main runs. The standard one hands
// every insertion to a locked fwrite, which costs more than the rest of the
// run; this one collects a line and writes it to the descriptor at the
// flush that ends it. A failed write is reported as a failed sync, so the
// stream goes bad and stays silent, as it would over stdio.
class StdoutBuffer : public std::streambuf {
  public:
    StdoutBuffer() : previous(std::cout.rdbuf(this)) { setp(buffer, buffer + sizeof buffer); }
    ~StdoutBuffer() override {
        drain();
        std::cout.rdbuf(previous);
    }
    StdoutBuffer(const StdoutBuffer&) = delete;
    StdoutBuffer& operator=(const StdoutBuffer&) = delete;

  protected:
    int sync() override { return drain() ? 0 : -1; }

    int_type overflow(int_type c) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

  private:
    bool drain() {
        const char* next = pbase();
        bool written = true;
        while (next < pptr()) {
            const ssize_t n = write(STDOUT_FILENO, next, static_cast<std::size_t>(pptr() - next));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                written = false;
                break;
            }
            next += n;
        }
        setp(buffer, buffer + sizeof buffer);
        return written;
    }

    std::streambuf* previous;
    char buffer[4096];
};

constexpr int waitEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Its only job is to interrupt pselect; the wait then ends like a key press.
void interruptWait(int /*signal*/) {}

void waitForKey(const sigset_t& waitMask) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    if (pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &waitMask) > 0) {
        // Room for a whole escape sequence, so that no part of a function
        // key is left over for the shell to read.
        char keys[16];
        static_cast<void>(read(STDIN_FILENO, keys, sizeof keys));
    }
}

} // namespace

void pauseConsole() {
    // Scripts, pipes and CI have nobody to press a key.
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        return;
    }
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        return;
    }

    // The signals stay blocked except inside pselect, so one that arrives at
    // any moment ends the wait instead of killing the process with the
    // terminal left in raw mode.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : waitEndingSignals) {
        sigaddset(&blocked, signal);
    }
    sigset_t savedMask;
    sigprocmask(SIG_BLOCK, &blocked, &savedMask);
    struct sigaction interrupt {};
    interrupt.sa_handler = interruptWait;
    sigemptyset(&interrupt.sa_mask);
    struct sigaction savedActions[std::size(waitEndingSignals)];
    for (std::size_t k = 0; k < std::size(waitEndingSignals); ++k) {
        sigaction(waitEndingSignals[k], &interrupt, &savedActions[k]);
    }

    // One key without Enter and without echo; Ctrl-C is read as a key too.
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    sigset_t waitMask = savedMask;
    for (const int signal : waitEndingSignals) {
        sigdelset(&waitMask, signal);
    }
    // Only now that a key will be read as a key can the prompt ask for one.
    std::cout << "Press any key to continue . . . " << std::flush;
    waitForKey(waitMask);

    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cout << std::endl;

    // Unblock while the harmless handler is still in place, so that a signal
    // that came after the wait ended is spent here.
    sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    for (std::size_t k = 0; k < std::size(waitEndingSignals); ++k) {
        sigaction(waitEndingSignals[k], &savedActions[k], nullptr);
    }
}

int main(int /*argc*/, char* /*argv*/[]) {
    // A reader that goes away must not kill the run: writes then fail
    // quietly and the exit status stays 0.
    std::signal(SIGPIPE, SIG_IGN);
    StdoutBuffer stdoutBuffer;
    return selectionSortMain();
}

#endif
