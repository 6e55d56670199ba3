// The stand-in for the Windows "pause" command on hosts whose shell has
// none: "Press any key to continue . . . ", one key, no Enter. It starts no
// process, nothing typed around the key reaches the shell, and the terminal
// is handed back however the program stops or ends.
#include "pause.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char prompt[] = "Press any key to continue . . . ";

// A paste or typeahead arrives in pieces (the line discipline holds 4095
// bytes and the rest waits in the terminal's buffer behind it; ssh forwards
// one packet at a time), so input is discarded until none has come for
// `quietInterval`. `drainLimit` keeps a held-down key from holding the
// program.
constexpr milliseconds quietInterval{100};
constexpr milliseconds drainLimit{2000};

// The settings to hand back and the pause's own mode as the terminal took
// it. The fault handler reads them, so they are set before
// `pauseModeInEffect` says they are valid.
termios saved{};
termios pauseMode{};
volatile std::sig_atomic_t pauseModeInEffect = 0;

// Set by the handlers, read and cleared by the wait loop with the signals
// blocked.
volatile std::sig_atomic_t endRequested = 0;
volatile std::sig_atomic_t stopRequested = 0; // the stop signal
volatile std::sig_atomic_t continued = 0;

void requestEnd(int /*signal*/) { endRequested = 1; }
void requestStop(int signal) { stopRequested = signal; }
void noteContinue(int /*signal*/) { continued = 1; }

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Puts `saved` back, but only while the terminal still holds the pause mode:
// a shell that restored its own mode, or a user's stty, wins. Uses only
// async-signal-safe calls, for the fault handler. The caller blocks SIGTTOU,
// as POSIX lets a background process change the settings then.
void restoreIfStillPauseMode(int when) {
    termios now{};
    if (pauseModeInEffect != 0 && tcgetattr(STDIN_FILENO, &now) == 0 &&
        sameSettings(now, pauseMode)) {
        tcsetattr(STDIN_FILENO, when, &saved);
    }
    pauseModeInEffect = 0;
}

// A fault, real or sent with kill: the terminal is handed back, then the
// signal's default action ends the process (SA_RESETHAND), so that the
// status still tells what happened.
void restoreAndDie(int signal) {
    restoreIfStillPauseMode(TCSANOW);
    raise(signal);
}

bool isStopSignal(int signal) {
    return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

bool isFaultSignal(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

// Whether a signal's default action ends the process, so that it has to end
// the wait instead. Left out: the signals that stop, continue or are ignored
// by default, and the faults, which keep their own status.
bool endsTheWait(int signal) {
    switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
        return false;
    default:
        return !isStopSignal(signal) && !isFaultSignal(signal);
    }
}

// Handlers for the time of the wait. No SA_RESTART: a signal must break a
// pselect, a read, or a write blocked on a stopped terminal. A signal that
// was ignored or blocked when the wait began is left as it was (nohup,
// background jobs of a shell without job control), except SIGCONT: ignoring
// it does not keep the process from being continued, and the wait has to
// know when it is.
class WaitSignals {
  public:
    WaitSignals() {
        sigemptyset(&caught);
        sigprocmask(SIG_SETMASK, nullptr, &outside);
        for (int signal = 1; signal < NSIG; ++signal) {
            if (isStopSignal(signal)) {
                catchSignal(signal, requestStop);
            } else if (signal == SIGCONT) {
                catchSignal(signal, noteContinue);
            } else if (isFaultSignal(signal)) {
                // Once: the re-raised signal takes its default action.
                catchSignal(signal, restoreAndDie, SA_RESETHAND | SA_NODEFER);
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

    // Stops the process as `signal`'s default action would, so that the
    // shell reports the stop it expects; returns once it has been continued.
    void stopProcess(int signal) {
        struct sigaction stop {};
        stop.sa_handler = SIG_DFL;
        sigemptyset(&stop.sa_mask);
        sigaction(signal, &stop, nullptr);
        raise(signal);
        catchSignal(signal, requestStop);
    }

  private:
    // Every handler runs with SIGTTOU held, so that the fault handler may
    // restore the settings from the background.
    void catchSignal(int signal, void (*handler)(int), unsigned flags = 0) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || sigismember(&outside, signal) == 1 ||
            (current.sa_handler == SIG_IGN && signal != SIGCONT)) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_flags = static_cast<int>(flags);
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGTTOU);
        struct sigaction* keep = sigismember(&caught, signal) == 1 ? nullptr : &previous[signal];
        if (sigaction(signal, &action, keep) == 0) {
            sigaddset(&caught, signal);
        }
    }

    sigset_t outside{};
    sigset_t blocked{};
    sigset_t caught{};
    struct sigaction previous[NSIG] {};
};

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Hands the terminal back (see restoreIfStillPauseMode). In the foreground,
// whatever was typed and not read is discarded too, from the line
// discipline (TCSAFLUSH) and from the pseudo-terminal's buffer behind it
// (TCIFLUSH); in the background that input is the shell's.
void handBack() {
    sigset_t ttou;
    sigset_t previousMask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previousMask);
    const bool foreground = inForeground();
    restoreIfStillPauseMode(foreground ? TCSAFLUSH : TCSANOW);
    if (foreground) {
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

// Switches the terminal to the pause mode and discards what was typed before
// (see handBack). tcsetattr succeeds when any part of a change took effect,
// so the mode is read back; if the terminal will not take all of it, it is
// put back and no prompt asks for a key that would need Enter.
bool enterPauseMode() {
    termios mode = saved;
    // Non-canonical, no echo, no signal characters, no extended characters
    // and no XON/XOFF flow control: every key arrives as a byte, ^C, ^\, ^Z,
    // ^V, ^O, ^S and ^Q included. VMIN is 1, not 0: a shell that reads the
    // terminal while this process is stopped by SIGSTOP, and that sets no
    // mode of its own (dash), would otherwise read end of input and exit.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    termios now{};
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) != 0 || tcgetattr(STDIN_FILENO, &now) != 0 ||
        now.c_iflag != mode.c_iflag || now.c_lflag != mode.c_lflag ||
        now.c_cc[VMIN] != mode.c_cc[VMIN] || now.c_cc[VTIME] != mode.c_cc[VTIME]) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        return false;
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    pauseMode = now;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pauseModeInEffect = 1;
    return true;
}

// Continued in the foreground: the settings the shell hands back are the
// ones to restore at the end (the user may have run stty meanwhile), unless
// the terminal still holds the pause mode.
void takeSettingsFromShell() {
    pauseModeInEffect = 0;
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) == 0 && !sameSettings(now, pauseMode)) {
        saved = now;
    }
}

enum class Event { key, quiet, end, stop, resume };

// The event a handler has flagged, if any. Called with the signals held, so
// that none of them can change a flag meanwhile.
std::optional<Event> takeFlaggedEvent() {
    if (endRequested != 0) {
        return Event::end;
    }
    if (stopRequested != 0) {
        return Event::stop;
    }
    if (continued != 0) {
        continued = 0;
        return Event::resume;
    }
    return std::nullopt;
}

// One wait for input or a flagged signal: `flagged`, or pselect's result
// and errno. pselect lets the held signals in atomically, so one that
// arrives after the flags were tested still breaks the wait.
struct Wait {
    std::optional<Event> flagged;
    int ready = 0;
    int error = 0;
};

Wait waitOnce(const WaitSignals& signals, std::optional<milliseconds> timeout) {
    Wait wait;
    sigprocmask(SIG_SETMASK, &signals.held(), nullptr);
    wait.flagged = takeFlaggedEvent();
    if (!wait.flagged) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        timespec limit{};
        if (timeout) {
            limit.tv_sec = static_cast<time_t>(timeout->count() / 1000);
            limit.tv_nsec = static_cast<long>(timeout->count() % 1000 * 1000000);
        }
        wait.ready = pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr,
                             timeout ? &limit : nullptr, &signals.deliverable());
        wait.error = errno;
    }
    sigprocmask(SIG_SETMASK, &signals.deliverable(), nullptr);
    return wait;
}

// Waits for input or a signal, for at most `timeout` if one is given. Input
// that arrives is read and thrown away.
Event nextEvent(const WaitSignals& signals, std::optional<milliseconds> timeout) {
    for (;;) {
        const Wait wait = waitOnce(signals, timeout);
        if (wait.flagged) {
            return *wait.flagged;
        }
        if (wait.ready == 0) {
            return Event::quiet;
        }
        if (wait.ready < 0) {
            if (wait.error != EINTR) {
                return Event::end;
            }
            continue;
        }
        char keys[4096];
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

// Reads and throws away input until it has been quiet for `quietInterval`, or for
// at most `drainLimit`. Returns `quiet`, or the signal's event that broke in.
Event discardUntilQuiet(const WaitSignals& signals) {
    const Clock::time_point deadline = Clock::now() + drainLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds::zero()) {
            return Event::quiet;
        }
        const Event event = nextEvent(signals, std::min(quietInterval, left));
        if (event != Event::key) {
            return event;
        }
    }
}

bool writePrompt() {
    std::cout << prompt << std::flush;
    return static_cast<bool>(std::cout);
}

} // namespace

void pauseConsole() {
    // Scripts, pipes, CI and background jobs have nobody to press a key. A
    // background job would also be stopped by SIGTTOU for changing the mode.
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0 || !inForeground() ||
        tcgetattr(STDIN_FILENO, &saved) != 0) {
        return;
    }
    endRequested = 0;
    stopRequested = 0;
    continued = 0;
    WaitSignals signals;

    for (;;) {
        if (!enterPauseMode()) {
            return;
        }
        // Typeahead, and the rest of a paste still on its way, never counts
        // as the key.
        Event event = discardUntilQuiet(signals);
        const bool prompted = event == Event::quiet;
        if (prompted) {
            if (!writePrompt()) {
                handBack();
                return;
            }
            event = nextEvent(signals, std::nullopt);
        }
        switch (event) {
        case Event::key:
            // The rest of a paste, an escape sequence or a multibyte
            // character comes with the key; none of it is for the shell.
            discardUntilQuiet(signals);
            [[fallthrough]];
        case Event::quiet:
        case Event::end:
            handBack();
            // Not if the job was moved to the background while it waited:
            // the shell owns the screen now.
            if (prompted && inForeground()) {
                std::cout << std::endl;
            }
            return;
        case Event::stop: {
            // The shell gets the terminal back as it left it, then the stop.
            const int signal = stopRequested;
            stopRequested = 0;
            handBack();
            signals.stopProcess(signal);
            // The SIGCONT that ended this stop is answered here, not again
            // as a resume.
            continued = 0;
            if (!inForeground()) {
                return;
            }
            takeSettingsFromShell();
            break;
        }
        case Event::resume:
            // Continued after SIGSTOP, or by a shell's fg or bg. In the
            // background the wait ends, and a shell that restores nothing of
            // its own (dash) gets the settings back.
            if (!inForeground()) {
                handBack();
                return;
            }
            takeSettingsFromShell();
            break;
        }
    }
}
