// The stand-in for the Windows "pause" command on hosts whose shell has
// none: "Press any key to continue . . . ", one key, no Enter. It starts no
// process, nothing typed around the key reaches the shell, and the terminal
// is handed back however the program stops or ends.
//
// The file in four parts: the terminal mode (the settings to hand back, the
// pause's own mode, pastes marked by the terminal), the signals of the wait
// (handlers, masks, stopping), the wait and the drain, and the entry point.
// Signal handlers share this state with the rest:
//   saved, pauseMode    written by the main flow only while
//                       pauseModeInEffect is 0; read by handBack, which the
//                       fault handler also runs, only while it is 1.
//   pauseModeInEffect   set by enterPauseMode once both are written;
//                       cleared by handBack (main flow or fault handler) and
//                       takeSettingsFromShell, with SIGTTOU blocked.
//   pasteMarksOn        set with the prompt, cleared by handBack.
//   endRequested,       written only by the handlers, each of which holds
//   stopSignal,         every caught signal, so they never interleave; reset
//   continued           by the WaitSignals constructor before any handler is
//                       installed; taken (read and cleared) by the main flow
//                       only with the caught signals held. stopProcess also
//                       reads `continued` with SIGCONT let in, on purpose.
#include "pause.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char promptText[] = "Press any key to continue . . . ";

// Unmarked input (typeahead, a paste in a terminal that does not mark
// pastes) arrives in pieces: the line discipline holds 4095 bytes and the
// rest waits in the terminal's buffer behind it; ssh forwards one packet at
// a time. It is discarded until none has come for `quietInterval`, for at
// most `drainLimit`, so that a held-down key cannot hold the program.
constexpr milliseconds quietInterval{100};
constexpr milliseconds drainLimit{2000};
// A shell that takes the terminal after a stop may do so only once a
// continue that came close behind the stop has already let this process
// see itself in the foreground, and moving a job to the background sends
// it no signal: the wait checks this often whether it still holds the
// terminal.
constexpr milliseconds foregroundCheck{500};
// A marked paste is discarded up to its end marker however slowly it comes;
// this much quiet inside one means the end marker was lost.
constexpr milliseconds pasteQuietLimit{30000};

// ---- The terminal mode ----------------------------------------------------

termios saved{};
termios pauseMode{};
volatile std::sig_atomic_t pauseModeInEffect = 0;

// Bracketed paste mode (xterm's private mode 2004): while it is on, the
// terminal wraps each paste in ESC[200~ ... ESC[201~.
const char pasteMarksOnSequence[] = "\x1b[?2004h";
const char pasteMarksOffSequence[] = "\x1b[?2004l";
volatile std::sig_atomic_t pasteMarksOn = 0;

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Hands the terminal back. The saved settings go back only while the
// terminal still holds the pause mode: a shell that restored its own mode,
// or a user's stty, wins. Pastes stop being marked in the foreground, or
// where nobody has taken the terminal over since; a shell that has done so
// (bash, zsh) keeps its own bracketed paste mode. In the foreground,
// whatever was typed and not read is discarded too, from the line
// discipline (TCSAFLUSH) and from the pseudo-terminal's buffer behind it
// (TCIFLUSH); in the background that input is the shell's. SIGTTOU is held,
// as POSIX then lets a background process set the mode and write. Uses only
// async-signal-safe calls, for the fault handler.
void handBack() {
    sigset_t ttou;
    sigset_t previousMask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previousMask);
    const bool foreground = inForeground();
    termios now{};
    const bool stillPauseMode = pauseModeInEffect != 0 && tcgetattr(STDIN_FILENO, &now) == 0 &&
                                sameSettings(now, pauseMode);
    if (stillPauseMode) {
        tcsetattr(STDIN_FILENO, foreground ? TCSAFLUSH : TCSANOW, &saved);
    }
    pauseModeInEffect = 0;
    if (foreground) {
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
    if (pasteMarksOn != 0 && (foreground || stillPauseMode)) {
        static_cast<void>(
            write(STDOUT_FILENO, pasteMarksOffSequence, sizeof pasteMarksOffSequence - 1));
    }
    pasteMarksOn = 0;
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
        !sameSettings(now, mode)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        return false;
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    pauseMode = now;
    // The fault handler may read pauseMode as soon as the flag is set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pauseModeInEffect = 1;
    return true;
}

// Continued in the foreground: the settings the shell hands back are the
// ones to restore at the end (the user may have run stty meanwhile), unless
// the terminal still holds the pause mode.
void takeSettingsFromShell() {
    pauseModeInEffect = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) == 0 && !sameSettings(now, pauseMode)) {
        saved = now;
    }
}

// Whether the terminal understands escape sequences at all; a dumb one
// (TERM=dumb, an editor's shell buffer) would show them.
bool terminalMarksPastes() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Follows the paste markers through the input, which is read in pieces: a
// marker may be split across two. Neither marker holds a second ESC, so a
// mismatch restarts the match at an ESC or at nothing.
class PasteMarks {
  public:
    void scan(const char* bytes, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            const char* marker = inside ? "\x1b[201~" : "\x1b[200~";
            if (bytes[k] == marker[matched]) {
                if (++matched == markerLength) {
                    inside = !inside;
                    matched = 0;
                }
            } else {
                matched = bytes[k] == '\x1b' ? 1 : 0;
            }
        }
    }
    bool insidePaste() const { return inside; }

  private:
    static constexpr std::size_t markerLength = 6;
    bool inside = false;
    std::size_t matched = 0;
};

// ---- The signals of the wait ----------------------------------------------

volatile std::sig_atomic_t endRequested = 0;
volatile std::sig_atomic_t stopSignal = 0; // the stop signal asked for, or 0
volatile std::sig_atomic_t continued = 0;

void requestEnd(int /*signal*/) { endRequested = 1; }
// A stop overrides a continue that came before it.
void requestStop(int signal) {
    stopSignal = signal;
    continued = 0;
}
void noteContinue(int /*signal*/) { continued = 1; }

// A fault, real or sent with kill: the terminal is handed back, then the
// signal's default action ends the process (SA_RESETHAND), so that the
// status still tells what happened.
void handBackAndDie(int signal) {
    handBack();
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

// What a signal asked of the wait, taken from the flags.
struct Event {
    enum Kind { key, quiet, end, stop, resume };
    Kind kind;
    int stopSignal = 0; // for `stop`
};

// Handlers for the time of the wait. No SA_RESTART: a signal must break a
// pselect, a read, or a write blocked on a stopped terminal. A signal that
// was ignored or blocked when the wait began is left as it was (nohup,
// background jobs of a shell without job control), except SIGCONT: ignoring
// or blocking it does not keep the process from being continued, and the
// wait has to know when it is, so it is caught and unblocked for the wait.
class WaitSignals {
  public:
    WaitSignals() {
        endRequested = 0;
        stopSignal = 0;
        continued = 0;
        sigprocmask(SIG_SETMASK, nullptr, &original);
        sigemptyset(&caught);
        for (int signal = 1; signal < NSIG; ++signal) {
            if (handlerFor(signal) != nullptr && canCatch(signal)) {
                sigaddset(&caught, signal);
            }
        }
        deliverable = original;
        sigdelset(&deliverable, SIGCONT);
        held = deliverable;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&caught, signal) == 1) {
                sigaddset(&held, signal);
                install(signal, handlerFor(signal), &previous[signal]);
            }
        }
        sigprocmask(SIG_SETMASK, &deliverable, nullptr);
    }
    ~WaitSignals() {
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&caught, signal) == 1) {
                sigaction(signal, &previous[signal], nullptr);
            }
        }
        sigprocmask(SIG_SETMASK, &original, nullptr);
    }
    WaitSignals(const WaitSignals&) = delete;
    WaitSignals& operator=(const WaitSignals&) = delete;

    // Between the test of the flags and the pselect that lets the signals in
    // atomically, the caught signals are held.
    void hold() const { sigprocmask(SIG_SETMASK, &held, nullptr); }
    void release() const { sigprocmask(SIG_SETMASK, &deliverable, nullptr); }
    const sigset_t& deliverableMask() const { return deliverable; }

    // The event a handler has flagged, if any; call with the signals held.
    static std::optional<Event> takeFlaggedEvent() {
        if (endRequested != 0) {
            return Event{Event::end};
        }
        if (stopSignal != 0) {
            const Event stop{Event::stop, stopSignal};
            stopSignal = 0;
            return stop;
        }
        if (continued != 0) {
            continued = 0;
            return Event{Event::resume};
        }
        return std::nullopt;
    }

    // Stops the process as `signal`'s default action would, so that the
    // shell sees the stop it expects. Returns whether it was stopped and has
    // been continued; false when a continue that came after the stop was
    // asked for cancelled it, or when the kernel dropped it (POSIX discards
    // terminal stop signals sent to an orphaned process group, such as that
    // of a session leader).
    bool stopProcess(int signal) {
        // The stop is raised while blocked, with SIGCONT deliverable: a
        // continue that comes before the raise is seen in the flag, and one
        // that comes after discards the pending stop (POSIX: generating
        // SIGCONT discards pending stop signals), so that no continue can
        // come between the test and the stop and leave the process stopped.
        sigset_t stopHeld = held;
        sigdelset(&stopHeld, SIGCONT);
        sigprocmask(SIG_SETMASK, &stopHeld, nullptr);
        struct sigaction ours {};
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, &ours);
        raise(signal);
        const bool cancelled = continued != 0;
        if (cancelled) {
            // Setting a pending signal's action to SIG_IGN discards it.
            struct sigaction ignore = byDefault;
            ignore.sa_handler = SIG_IGN;
            sigaction(signal, &ignore, nullptr);
        }
        release(); // the stop, if still pending, happens here
        hold();
        const bool stoppedAndContinued = !cancelled && continued != 0;
        continued = 0;
        sigaction(signal, &ours, nullptr);
        release();
        return stoppedAndContinued;
    }

  private:
    using Handler = void (*)(int);

    static Handler handlerFor(int signal) {
        if (isStopSignal(signal)) {
            return requestStop;
        }
        if (signal == SIGCONT) {
            return noteContinue;
        }
        if (isFaultSignal(signal)) {
            return handBackAndDie;
        }
        return endsTheWait(signal) ? requestEnd : nullptr;
    }

    bool canCatch(int signal) const {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) {
            return false;
        }
        return signal == SIGCONT ||
               (current.sa_handler != SIG_IGN && sigismember(&original, signal) != 1);
    }

    // Every handler holds all the caught signals, so that the flags change
    // one handler at a time, and SIGTTOU, so that the fault handler may
    // hand the terminal back from the background. A fault handler lets its
    // own signal through (SA_NODEFER), so that raising it again ends the
    // process once the handler has reset it (SA_RESETHAND).
    void install(int signal, Handler handler, struct sigaction* keep) const {
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_mask = caught;
        sigaddset(&action.sa_mask, SIGTTOU);
        if (isFaultSignal(signal)) {
            sigdelset(&action.sa_mask, signal);
            // SA_RESETHAND is 0x80000000 on Linux, an unsigned constant that
            // does not fit sa_flags' int.
            action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        }
        sigaction(signal, &action, keep);
    }

    sigset_t original{};    // the program's own mask, restored at the end
    sigset_t deliverable{}; // while waiting: the original, with SIGCONT let in
    sigset_t held{};        // while testing the flags: also every caught signal
    sigset_t caught{};
    struct sigaction previous[NSIG] {};
};

// ---- The wait and the drain -----------------------------------------------

// What woke one wait: a flagged signal, or pselect's result and errno.
struct Wakeup {
    std::optional<Event> flagged;
    int ready = 0;
    int error = 0;
};

// Waits once for input or a flagged signal. pselect lets the held signals in
// atomically, so one that arrives after the flags were tested still breaks
// the wait.
Wakeup waitForInputOrSignal(const WaitSignals& signals, milliseconds timeout) {
    Wakeup wakeup;
    signals.hold();
    wakeup.flagged = WaitSignals::takeFlaggedEvent();
    if (!wakeup.flagged) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        timespec limit{};
        limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        limit.tv_nsec = static_cast<long>(timeout.count() % 1000 * 1000000);
        wakeup.ready = pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, &limit,
                               &signals.deliverableMask());
        wakeup.error = errno;
    }
    signals.release();
    return wakeup;
}

// Waits for input or a signal, for at most `timeout`. Input that arrives is
// read, followed for paste markers, and thrown away.
Event nextEvent(const WaitSignals& signals, milliseconds timeout, PasteMarks& marks) {
    for (;;) {
        const Wakeup wakeup = waitForInputOrSignal(signals, timeout);
        if (wakeup.flagged) {
            return *wakeup.flagged;
        }
        if (wakeup.ready == 0) {
            return Event{Event::quiet};
        }
        if (wakeup.ready < 0) {
            if (wakeup.error != EINTR) {
                return Event{Event::end};
            }
            continue;
        }
        char keys[4096];
        const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        if (n > 0) {
            marks.scan(keys, static_cast<std::size_t>(n));
            return Event{Event::key};
        }
        // End of input or a hung-up terminal: no key will ever come.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return Event{Event::end};
        }
    }
}

// Reads and throws away input: a marked paste to its end, anything else
// until it has been quiet for `quietInterval`, for at most `drainLimit`
// after the last marked paste. Returns `quiet`, or the signal's event that
// broke in.
Event discardUntilQuiet(const WaitSignals& signals, PasteMarks& marks) {
    Clock::time_point deadline = Clock::now() + drainLimit;
    for (;;) {
        const bool insidePaste = marks.insidePaste();
        milliseconds wait = pasteQuietLimit;
        if (!insidePaste) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left <= milliseconds::zero()) {
                return Event{Event::quiet};
            }
            wait = std::min(quietInterval, left);
        }
        const Event event = nextEvent(signals, wait, marks);
        if (event.kind != Event::key) {
            return event;
        }
        if (insidePaste && !marks.insidePaste()) {
            deadline = Clock::now() + drainLimit;
        }
    }
}

// Waits for the key. Moved to the background meanwhile, the wait ends, as
// it does when a shell's bg continues it.
Event waitForKey(const WaitSignals& signals, PasteMarks& marks) {
    for (;;) {
        const Event event = nextEvent(signals, foregroundCheck, marks);
        if (event.kind != Event::quiet) {
            return event;
        }
        if (!inForeground()) {
            return Event{Event::end};
        }
    }
}

// The prompt on the screen. It is written once, and again, on a line of its
// own, after a stop: the shell may have written over the screen meanwhile.
// A stop that never happened leaves it standing. With it the terminal is
// asked to mark pastes, for as long as the wait lasts.
class Prompt {
  public:
    explicit Prompt(bool marksPastes) : marked(marksPastes) {}

    // Writes what is due; whether it could be written.
    bool show() {
        if (marked) {
            pasteMarksOn = 1;
            std::cout << pasteMarksOnSequence;
        }
        if (due) {
            std::cout << (shown ? "\n" : "") << promptText;
        }
        std::cout << std::flush;
        if (!std::cout) {
            return false;
        }
        shown = shown || due;
        due = false;
        return true;
    }
    void afterStop(bool stopped) { due = stopped || !shown; }
    // Ends the prompt's line once the wait is over; not if the job was
    // moved to the background meanwhile: the shell owns the screen then.
    void endLine() const {
        if (shown && inForeground()) {
            std::cout << std::endl;
        }
    }

  private:
    bool marked;
    bool shown = false;
    bool due = true;
};

// One round of the wait in the pause mode: the typeahead, the prompt, the
// key and what comes with it (the rest of a paste, of an escape sequence or
// of a multibyte character, none of it for the shell). Returns the event
// that ended the round; a stop asked for while the key's company was being
// discarded comes as the key's stopSignal.
Event waitOneRound(const WaitSignals& signals, Prompt& prompt) {
    PasteMarks marks;
    const Event typeahead = discardUntilQuiet(signals, marks);
    if (typeahead.kind != Event::quiet) {
        return typeahead;
    }
    if (!prompt.show()) {
        return Event{Event::end};
    }
    Event event = waitForKey(signals, marks);
    if (event.kind == Event::key) {
        const Event after = discardUntilQuiet(signals, marks);
        event.stopSignal = after.kind == Event::stop ? after.stopSignal : 0;
    }
    return event;
}

bool openFor(int fd, int access) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_ACCMODE) == access || (flags & O_ACCMODE) == O_RDWR);
}

// Scripts, pipes, CI and background jobs have nobody to press a key. A
// background job would also be stopped by SIGTTOU for changing the mode. A
// terminal that cannot be read (0>/dev/tty) gives no key, and one that
// cannot be written (1</dev/tty) shows no prompt.
bool someoneCanAnswer() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
           openFor(STDIN_FILENO, O_RDONLY) && openFor(STDOUT_FILENO, O_WRONLY) && inForeground();
}

} // namespace

// ---- The entry point --------------------------------------------------------

void pauseConsole() {
    if (!someoneCanAnswer()) {
        return;
    }
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        return;
    }
    WaitSignals signals;
    Prompt prompt(terminalMarksPastes());

    for (;;) {
        if (!enterPauseMode()) {
            return;
        }
        const Event event = waitOneRound(signals, prompt);
        switch (event.kind) {
        case Event::key:
        case Event::quiet:
        case Event::end:
            handBack();
            // A stop asked for after the key is still carried out: the
            // shell expects it. The wait is over either way.
            if (event.stopSignal != 0) {
                signals.stopProcess(event.stopSignal);
            }
            prompt.endLine();
            return;
        case Event::stop: {
            // The shell gets the terminal back as it left it, then the stop.
            handBack();
            const bool stopped = signals.stopProcess(event.stopSignal);
            if (!inForeground()) {
                return;
            }
            takeSettingsFromShell();
            prompt.afterStop(stopped);
            break;
        }
        case Event::resume:
            // Continued with no stop seen: after SIGSTOP, which cannot be
            // seen, or a stray SIGCONT. In the background the wait ends, and
            // a shell that restores nothing of its own (dash) gets the
            // settings back. In the foreground it counts as a stop.
            if (!inForeground()) {
                handBack();
                return;
            }
            takeSettingsFromShell();
            prompt.afterStop(true);
            break;
        }
    }
}
