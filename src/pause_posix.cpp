// The stand-in for the Windows "pause" command on hosts whose shell has
// none: "Press any key to continue . . . ", one key, no Enter. It starts no
// process, and it hands the terminal back exactly as it found it.
#include "pause.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <optional>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char prompt[] = "Press any key to continue . . . ";

// Set by the handlers, read and cleared by the wait loop with the signals
// blocked.
volatile std::sig_atomic_t endRequested = 0;
volatile std::sig_atomic_t suspendRequested = 0;
volatile std::sig_atomic_t continued = 0;

void requestEnd(int /*signal*/) { endRequested = 1; }
void requestSuspend(int /*signal*/) { suspendRequested = 1; }
void noteContinue(int /*signal*/) { continued = 1; }

// Whether a signal's default action ends the process, so that it has to end
// the wait instead. Left out: signals that stop, continue or are ignored by
// default, and the faults of the program itself (a handler that returns
// from SIGSEGV would run the faulting instruction again).
bool endsTheWait(int signal) {
    switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
        return false;
    default:
        return true;
    }
}

// Handlers for the time of the wait. No SA_RESTART: a signal must break a
// pselect, a read, or a write blocked on a stopped terminal. A signal that
// was ignored or blocked when the wait began is left as it was (nohup,
// background jobs of a shell without job control).
class WaitSignals {
  public:
    WaitSignals() {
        sigemptyset(&caught);
        sigprocmask(SIG_SETMASK, nullptr, &outside);
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal == SIGTSTP) {
                catchSignal(signal, requestSuspend);
            } else if (signal == SIGCONT) {
                catchSignal(signal, noteContinue);
            } else if (endsTheWait(signal)) {
                catchSignal(signal, requestEnd);
            }
        }
        blocked = outside;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&caught, signal) == 1) {
                sigaddset(&blocked, signal);
            }
        }
    }
    ~WaitSignals() {
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&caught, signal) == 1) {
                sigaction(signal, &previous[signal], nullptr);
            }
        }
    }
    WaitSignals(const WaitSignals&) = delete;
    WaitSignals& operator=(const WaitSignals&) = delete;

    // The mask outside the wait loop's check-then-pselect, and inside it.
    const sigset_t& deliverable() const { return outside; }
    const sigset_t& held() const { return blocked; }

    // Stops the process as SIGTSTP's default action would; returns once it
    // has been continued.
    void stopProcess() {
        struct sigaction stop {};
        stop.sa_handler = SIG_DFL;
        sigemptyset(&stop.sa_mask);
        sigaction(SIGTSTP, &stop, nullptr);
        raise(SIGTSTP);
        catchSignal(SIGTSTP, requestSuspend);
    }

  private:
    void catchSignal(int signal, void (*handler)(int)) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN ||
            sigismember(&outside, signal) == 1) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, &previous[signal]) == 0) {
            sigaddset(&caught, signal);
        }
    }

    sigset_t outside{};
    sigset_t blocked{};
    sigset_t caught{};
    struct sigaction previous[NSIG] {};
};

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

bool sameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Switches the terminal to the pause mode and asks for a key. Input typed
// before the prompt is thrown away (TCSAFLUSH, as getpass does), so only a
// key pressed after it counts. tcsetattr succeeds when any part of a change
// took effect, so the mode is read back; if the terminal will not take all
// of it, it is put back and no prompt asks for a key that would need Enter.
bool enterPauseMode(const termios& saved) {
    termios pause = saved;
    // Non-canonical, no echo, no signal characters, no extended characters
    // and no XON/XOFF flow control: every key arrives as a byte, ^C, ^\, ^Z,
    // ^V, ^O, ^S and ^Q included.
    pause.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    pause.c_iflag &= ~static_cast<tcflag_t>(IXON);
    pause.c_cc[VMIN] = 1;
    pause.c_cc[VTIME] = 0;
    termios now{};
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &pause) != 0 || tcgetattr(STDIN_FILENO, &now) != 0 ||
        !sameMode(now, pause)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        return false;
    }
    std::cout << prompt << std::flush;
    return true;
}

// Back to the settings the pause found. Whatever came in with the key (the
// rest of a paste, an escape sequence or a multibyte character) is thrown
// away, so no cut-off command reaches the shell.
void leavePauseMode(const termios& saved) { tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved); }

enum class Event { key, end, suspend, resume };

// The event a handler has flagged, if any. Called with the signals held, so
// that none of them can change a flag meanwhile.
std::optional<Event> takeFlaggedEvent() {
    if (endRequested != 0) {
        return Event::end;
    }
    if (suspendRequested != 0) {
        suspendRequested = 0;
        return Event::suspend;
    }
    if (continued != 0) {
        continued = 0;
        return Event::resume;
    }
    return std::nullopt;
}

Event nextEvent(const WaitSignals& signals) {
    for (;;) {
        // pselect lets the held signals in atomically, so one that arrives
        // after the flags were tested still breaks the wait.
        sigprocmask(SIG_SETMASK, &signals.held(), nullptr);
        const std::optional<Event> flagged = takeFlaggedEvent();
        int ready = 0;
        if (!flagged) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(STDIN_FILENO, &readable);
            ready = pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr,
                            &signals.deliverable());
        }
        const int waitError = errno;
        sigprocmask(SIG_SETMASK, &signals.deliverable(), nullptr);

        if (flagged) {
            return *flagged;
        }
        if (ready < 0 && waitError != EINTR) {
            return Event::end;
        }
        if (ready > 0) {
            char keys[64];
            const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            if (n > 0) {
                return Event::key;
            }
            // End of input or a hung-up terminal: no key will ever come.
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                return Event::end;
            }
        }
    }
}

} // namespace

void pauseConsole() {
    // Scripts, pipes, CI and background jobs have nobody to press a key. A
    // background job would also be stopped by SIGTTOU for changing the mode.
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0 || !inForeground()) {
        return;
    }
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        return;
    }
    endRequested = 0;
    suspendRequested = 0;
    continued = 0;
    WaitSignals signals;

    bool inPauseMode = enterPauseMode(saved);
    while (inPauseMode) {
        switch (nextEvent(signals)) {
        case Event::key:
        case Event::end:
            // Not if the job was moved to the background while it waited:
            // the shell owns the terminal now.
            if (inForeground()) {
                leavePauseMode(saved);
                std::cout << std::endl;
            }
            return;
        case Event::suspend:
            // The shell gets the terminal back as it left it, then the stop.
            leavePauseMode(saved);
            signals.stopProcess();
            // The SIGCONT that ended this stop is answered here, not again
            // as a resume.
            continued = 0;
            inPauseMode = inForeground() && enterPauseMode(saved);
            break;
        case Event::resume:
            // Continued after SIGSTOP, or by a shell's fg or bg. In the
            // background, the wait ends without touching the terminal.
            inPauseMode = inForeground() && enterPauseMode(saved);
            break;
        }
    }
}
