// The stand-in for the Windows "pause" command on hosts whose shell has
// none: "Press any key to continue . . . ", one key, no Enter. It starts no
// process, nothing typed around the key reaches the shell, and the terminal
// is handed back however the program stops or ends.
//
// The signal handlers share this state with the rest of the file:
//   saved, pauseMode    the settings to hand back and the pause's own.
//                       Written by the main flow only while
//                       pauseModeInEffect is 0; read by handBack, which the
//                       fault handler also runs, only while it is 1.
//   pauseModeInEffect   set by enterPauseMode once both are written, cleared
//                       by handBack.
//   pasteMarksOn        set by startMarkingPastes, cleared by
//                       stopMarkingPastes.
//   flagged.endSignal   the signal that asked the wait to end, and
//   flagged.continued   whether SIGCONT came. Written only by the handlers,
//                       each of which holds every caught signal, so that
//                       they never interleave; reset before any handler is
//                       installed; taken (read and cleared) by the main flow
//                       only with the caught signals held.
// A stop has no flag. The stop signals stay blocked for the whole wait, and
// one that is sent stays pending in the kernel until the wait lets it in.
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

#include "signal_watch.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char promptText[] = "Press any key to continue . . . ";

// Unmarked input (typeahead, a paste in a terminal that does not mark
// pastes) arrives in pieces: the line discipline holds 4095 bytes and the
// rest waits in the terminal's buffer behind it, and ssh forwards one
// packet at a time. It is discarded until none has come for
// `quietInterval`, for at most `drainLimit`, so that a key held down cannot
// hold the program.
constexpr milliseconds quietInterval{100};
constexpr milliseconds drainLimit{2000};
// A marked paste is discarded up to its end marker however slowly it comes.
// When none of it has come for this long, the end marker was lost.
constexpr milliseconds pasteQuietLimit{30000};
// A stop or an ending signal that comes inside a marked paste waits for the
// paste to end, but no longer than this: a slow paste must not hold off a
// kill for long.
constexpr milliseconds pasteHoldLimit{2000};
// A shell that sees a stop only after a continue has already let the job run
// on takes the terminal back without a signal to the job. So the wait checks
// this often whether it still holds the terminal.
constexpr milliseconds foregroundCheck{500};
// Where no descriptor tells of a pending stop signal, the wait looks this
// often.
constexpr milliseconds stopCheck{50};

termios saved{};
termios pauseMode{};
volatile std::sig_atomic_t pauseModeInEffect = 0;
volatile std::sig_atomic_t pasteMarksOn = 0;
struct Flags {
    volatile std::sig_atomic_t endSignal;
    volatile std::sig_atomic_t continued;
};
Flags flagged{};

// ---- The terminal ---------------------------------------------------------

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// tcsetattr, again if a signal came while it waited for the output to drain
// (TCSAFLUSH): the handlers have no SA_RESTART, and the settings must still
// change. Async-signal-safe.
int setSettings(int when, const termios& settings) {
    int result = 0;
    do {
        result = tcsetattr(STDIN_FILENO, when, &settings);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Bracketed paste mode (xterm's private mode 2004): while it is on, the
// terminal wraps each paste in ESC[200~ ... ESC[201~.
void startMarkingPastes() {
    static const char on[] = "\x1b[?2004h";
    pasteMarksOn = 1;
    static_cast<void>(write(STDOUT_FILENO, on, sizeof on - 1));
}

// Only where the terminal is still ours: a shell that has taken it over
// since (bash, zsh) keeps its own bracketed paste mode. Async-signal-safe.
void stopMarkingPastes(bool terminalIsOurs) {
    static const char off[] = "\x1b[?2004l";
    if (pasteMarksOn != 0 && terminalIsOurs) {
        static_cast<void>(write(STDOUT_FILENO, off, sizeof off - 1));
    }
    pasteMarksOn = 0;
}

// Hands the terminal back. The saved settings go back only while the
// terminal still holds the pause mode: a shell that restored its own mode,
// or a user's stty, wins. In the foreground, whatever was typed and not
// read is discarded too, from the line discipline (TCSAFLUSH) and from the
// pseudo-terminal's buffer behind it (TCIFLUSH); in the background that
// input is the shell's. It runs with SIGTTOU blocked (by the wait or by the
// fault handler), as POSIX then lets a background process set the mode and
// write. Only async-signal-safe calls, for the fault handler.
void handBack() {
    const bool foreground = inForeground();
    termios now{};
    const bool stillPauseMode = pauseModeInEffect != 0 && tcgetattr(STDIN_FILENO, &now) == 0 &&
                                sameSettings(now, pauseMode);
    // First, while nothing typed is echoed yet, so that no echo lands
    // between the prompt's line and this.
    stopMarkingPastes(foreground || stillPauseMode);
    if (stillPauseMode) {
        setSettings(foreground ? TCSAFLUSH : TCSANOW, saved);
    }
    pauseModeInEffect = 0;
    if (foreground) {
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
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
    if (setSettings(TCSAFLUSH, mode) != 0 || tcgetattr(STDIN_FILENO, &now) != 0 ||
        !sameSettings(now, mode)) {
        setSettings(TCSANOW, saved);
        return false;
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    pauseMode = now;
    // The fault handler may read pauseMode as soon as the flag is set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pauseModeInEffect = 1;
    return true;
}

// Continued in the foreground: the settings found now are the ones to
// restore at the end (the user may have run stty meanwhile), unless a shell
// put the pause mode back.
void takeSettingsFromShell() {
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
                    endMayBeLost = false;
                }
            } else {
                matched = bytes[k] == '\x1b' ? 1 : 0;
            }
        }
    }
    bool insidePaste() const { return inside; }
    // How long a paste may go quiet before its end marker counts as lost.
    // Across a stop, the shell may have read the end marker, and the
    // terminal's input was flushed on either side of the stop: then only as
    // long as any other input.
    milliseconds quietLimit() const { return endMayBeLost ? quietInterval : pasteQuietLimit; }
    void stopped() { endMayBeLost = inside; }
    void forget() { *this = PasteMarks{}; }

  private:
    static constexpr std::size_t markerLength = 6;
    bool inside = false;
    bool endMayBeLost = false;
    std::size_t matched = 0;
};

// ---- The signals of the wait ----------------------------------------------

// What each signal does while the program waits for the key.
enum class Effect {
    none,      // left alone: it cannot be caught, or is ignored by default
    stops,     // held blocked; the wait sees it pending, then lets it in
    continues, // caught: the wait learns that the process was continued
    ends,      // caught: ends the wait, which then exits with status 0
    hangsUp,   // caught: ends the wait at once, even inside a paste
    faults,    // caught: the terminal is handed back, then the default action
};

Effect effectOf(int signal) {
    switch (signal) {
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return Effect::stops;
    case SIGCONT:
        return Effect::continues;
    case SIGHUP:
        return Effect::hangsUp;
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
        return Effect::faults;
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
        return Effect::none;
    default:
        // Every other signal's default action ends the process.
        return Effect::ends;
    }
}

// A hang-up, once it has come, is not overridden.
void requestEnd(int signal) {
    if (flagged.endSignal != SIGHUP) {
        flagged.endSignal = signal;
    }
}

void noteContinued(int /*signal*/) { flagged.continued = 1; }

// A fault, real or sent with kill: the terminal is handed back, then the
// signal's default action ends the process (SA_RESETHAND), so that the
// status still tells what happened.
void handBackAndDie(int signal) {
    handBack();
    raise(signal);
}

// What ended one wait for input.
enum class Event { key, quiet, end, stop, continued, terminalLost };

// Whether it waits for a paste in progress to end; a terminal that is no
// longer ours leaves no paste to protect.
bool waitsForPaste(Event event) { return event == Event::end || event == Event::stop; }

// The signals for the time of the wait. The stop signals stay blocked, and
// SIGTTOU with them, so that every terminal call of the wait may run in the
// background too: POSIX then lets it set the mode and write, and a read
// fails instead of stopping the process. The others are caught with no
// SA_RESTART: a signal must break a pselect or a read. A signal that was
// ignored or blocked when the wait began is left as it was (nohup,
// background jobs of a shell without job control), except SIGCONT: ignoring
// or blocking it does not keep the process from being continued, and the
// wait has to know when it is, so it is caught and let in.
class WaitSignals {
  public:
    WaitSignals() {
        flagged.endSignal = 0;
        flagged.continued = 0;
        sigprocmask(SIG_SETMASK, nullptr, &original);
        waiting = original;
        sigdelset(&waiting, SIGCONT);
        sigemptyset(&caught);
        sigemptyset(&watched);
        for (int signal = 1; signal < NSIG; ++signal) {
            const Effect effect = effectOf(signal);
            if (effect == Effect::stops) {
                sigaddset(&waiting, signal);
            }
            if (effect == Effect::none || !leftToTheWait(signal)) {
                continue;
            }
            sigaddset(effect == Effect::stops ? &watched : &caught, signal);
            anyWatched = anyWatched || effect == Effect::stops;
        }
        held = waiting;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&caught, signal) == 1) {
                sigaddset(&held, signal);
                install(signal, &previous[signal]);
            }
        }
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        watch = anyWatched ? watchPendingSignals(watched) : -1;
    }
    ~WaitSignals() {
        if (watch >= 0) {
            close(watch);
        }
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&caught, signal) == 1) {
                sigaction(signal, &previous[signal], nullptr);
            }
        }
        // A stop still pending is carried out here, after the hand-back.
        sigprocmask(SIG_SETMASK, &original, nullptr);
    }
    WaitSignals(const WaitSignals&) = delete;
    WaitSignals& operator=(const WaitSignals&) = delete;

    // Between the test of the flags and the pselect that lets the signals in
    // atomically, the caught signals are held.
    void hold() const { sigprocmask(SIG_SETMASK, &held, nullptr); }
    void release() const { sigprocmask(SIG_SETMASK, &waiting, nullptr); }
    const sigset_t& waitingMask() const { return waiting; }
    // Readable while a stop signal is pending; -1 where the host has none.
    int stopWatch() const { return watch; }

    // The event a handler has flagged, if any; call with the signals held.
    static std::optional<Event> takeFlaggedEvent() {
        if (flagged.endSignal != 0) {
            const int signal = flagged.endSignal;
            flagged.endSignal = 0;
            return effectOf(signal) == Effect::hangsUp ? Event::terminalLost : Event::end;
        }
        if (flagged.continued != 0) {
            flagged.continued = 0;
            return Event::continued;
        }
        return std::nullopt;
    }

    // Whether a sender left a stop signal pending. One that the kernel would
    // drop is discarded here, so that the wait goes on as if it had never
    // come: POSIX discards terminal stop signals sent to an orphaned process
    // group, and a session leader's (ssh -t, script) is one.
    bool stopPending() const {
        sigset_t pending;
        if (!anyWatched || sigpending(&pending) != 0) {
            return false;
        }
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&watched, signal) != 1 || sigismember(&pending, signal) != 1) {
                continue;
            }
            if (getsid(0) != getpid()) {
                return true;
            }
            // Setting a pending signal's action to SIG_IGN discards it.
            struct sigaction ignore {};
            struct sigaction byDefault {};
            ignore.sa_handler = SIG_IGN;
            sigaction(signal, &ignore, &byDefault);
            sigaction(signal, &byDefault, nullptr);
        }
        return false;
    }

    // Lets a pending stop signal take its default action, and returns once
    // the process has been continued; at once if a continue came first and
    // discarded the stop (POSIX: generating SIGCONT discards pending stop
    // signals). The stop is the sender's own signal, still pending: a new one
    // sent by the program itself would discard a continue that came in
    // between, and leave the process stopped for good.
    void letStopIn() const {
        sigset_t letIn = waiting;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&watched, signal) == 1) {
                sigdelset(&letIn, signal);
            }
        }
        sigprocmask(SIG_SETMASK, &letIn, nullptr);
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        // The continue that ended the stop is not news.
        hold();
        flagged.continued = 0;
        release();
    }

  private:
    bool leftToTheWait(int signal) const {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) {
            return false;
        }
        return signal == SIGCONT ||
               (current.sa_handler != SIG_IGN && sigismember(&original, signal) != 1);
    }

    // Every handler holds all the caught signals, so that the flags change
    // one handler at a time, and SIGTTOU, so that the fault handler may hand
    // the terminal back from the background while a stop is being let in. A
    // fault handler lets its own signal through (SA_NODEFER), so that
    // raising it again ends the process once the handler has reset it
    // (SA_RESETHAND).
    void install(int signal, struct sigaction* keep) const {
        struct sigaction action {};
        action.sa_mask = caught;
        sigaddset(&action.sa_mask, SIGTTOU);
        switch (effectOf(signal)) {
        case Effect::continues:
            action.sa_handler = noteContinued;
            break;
        case Effect::faults:
            action.sa_handler = handBackAndDie;
            sigdelset(&action.sa_mask, signal);
            // SA_RESETHAND is 0x80000000 on Linux, an unsigned constant that
            // does not fit sa_flags' int.
            action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
            break;
        default:
            action.sa_handler = requestEnd;
            break;
        }
        sigaction(signal, &action, keep);
    }

    sigset_t original{}; // the program's own mask, restored at the end
    sigset_t waiting{};  // while waiting: the stop signals blocked, SIGCONT not
    sigset_t held{};     // while testing the flags: also every caught signal
    sigset_t caught{};
    sigset_t watched{}; // the stop signals the wait answers
    bool anyWatched = false;
    int watch = -1;
    struct sigaction previous[NSIG] {};
};

// ---- The wait --------------------------------------------------------------

milliseconds until(Clock::time_point deadline) {
    return std::max(milliseconds::zero(), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

// Waits once, for at most `wait`, for input, a signal a handler flagged, or
// a pending stop while `watchStops` (not while one already waits for a
// paste to end). The caught signals are held from the test of the flags
// until pselect lets them in atomically, so that one that comes in between
// still breaks the wait. Returns the signal's event, if any; `inputReady`
// says whether there is input to read.
std::optional<Event> waitOnce(const WaitSignals& signals, milliseconds wait, bool watchStops,
                              bool& inputReady) {
    inputReady = false;
    signals.hold();
    std::optional<Event> event = WaitSignals::takeFlaggedEvent();
    if (!event && watchStops && signals.stopPending()) {
        event = Event::stop;
    }
    if (!event) {
        const int watch = watchStops ? signals.stopWatch() : -1;
        if (watchStops && watch < 0) {
            wait = std::min(wait, stopCheck);
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        if (watch >= 0) {
            FD_SET(watch, &readable);
        }
        timespec limit{};
        limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
        limit.tv_nsec = static_cast<long>(wait.count() % 1000 * 1000000);
        const int ready = pselect(std::max(STDIN_FILENO, watch) + 1, &readable, nullptr, nullptr,
                                  &limit, &signals.waitingMask());
        if (ready < 0 && errno != EINTR) {
            event = Event::terminalLost;
        }
        inputReady = ready > 0 && FD_ISSET(STDIN_FILENO, &readable) != 0;
    }
    signals.release();
    return event;
}

// Waits for input or a signal for at most `timeout`, and throws away the
// input that arrives, following it for paste markers. Input is not read
// once the terminal belongs to another process group: it is the shell's.
Event nextEvent(const WaitSignals& signals, milliseconds timeout, PasteMarks& marks,
                bool watchStops) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        bool inputReady = false;
        const std::optional<Event> event =
            waitOnce(signals, std::min(until(deadline), foregroundCheck), watchStops, inputReady);
        // Continued in the background, as by bg, the terminal is no longer
        // the program's.
        if (!inForeground() && (!event || *event == Event::continued)) {
            return Event::terminalLost;
        }
        if (event) {
            return *event;
        }
        if (!inputReady) {
            if (Clock::now() >= deadline) {
                return Event::quiet;
            }
            continue;
        }
        char keys[4096];
        const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        if (n > 0) {
            marks.scan(keys, static_cast<std::size_t>(n));
            return Event::key;
        }
        // End of input or a hung-up terminal: no key will ever come.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return Event::terminalLost;
        }
    }
}

// A stop or an ending signal that came inside a marked paste, held until
// the paste has ended, for at most `pasteHoldLimit`.
class PasteHold {
  public:
    void hold(Event event) {
        if (!held) {
            deadline = Clock::now() + pasteHoldLimit;
        }
        // An end outranks a stop.
        if (!held || event == Event::end) {
            held = event;
        }
    }
    bool holding() const { return held.has_value(); }
    bool expired() const { return held && Clock::now() >= deadline; }
    // Whether the held event is to take effect now.
    bool dueWith(bool insidePaste) const { return held && (!insidePaste || expired()); }
    milliseconds left() const { return held ? until(deadline) : milliseconds::max(); }
    Event event() const { return *held; }

  private:
    std::optional<Event> held;
    Clock::time_point deadline{};
};

// Reads and throws away input: a marked paste to its end, anything else
// until none has come for `quietInterval`, for at most `drainLimit` after
// the last marked paste. A stop or an ending signal that comes inside a
// paste is held until the paste has ended, so that none of the paste is
// left for the shell. A continue in the foreground changes nothing here.
// Returns `quiet`, or the event that ended the drain.
Event discardUntilQuiet(const WaitSignals& signals, PasteMarks& marks) {
    Clock::time_point drainEnd = Clock::now() + drainLimit;
    PasteHold hold;
    for (;;) {
        const bool inside = marks.insidePaste();
        if (hold.dueWith(inside)) {
            return hold.event();
        }
        if (!inside && Clock::now() >= drainEnd) {
            return Event::quiet;
        }
        const milliseconds wait =
            inside ? marks.quietLimit() : std::min(quietInterval, until(drainEnd));
        const Event event = nextEvent(signals, std::min(wait, hold.left()), marks, !hold.holding());
        switch (event) {
        case Event::key:
            if (inside && !marks.insidePaste()) {
                drainEnd = Clock::now() + drainLimit;
            }
            break;
        case Event::quiet:
            if (!inside) {
                return event;
            }
            // Quiet for the paste's own limit, not only until the hold ran
            // out: its end marker was lost.
            if (!hold.expired()) {
                marks.forget();
            }
            break;
        case Event::continued:
            break;
        default:
            if (!inside || !waitsForPaste(event)) {
                return event;
            }
            hold.hold(event);
            break;
        }
    }
}

// Waits for the key; a paste at the prompt is the key.
Event waitForKey(const WaitSignals& signals, PasteMarks& marks) {
    for (;;) {
        const Event event = nextEvent(signals, foregroundCheck, marks, true);
        if (event != Event::quiet) {
            return event;
        }
    }
}

// The prompt on the screen, and with it the request that pastes be marked.
class Prompt {
  public:
    explicit Prompt(bool askToMarkPastes) : marksPastes(askToMarkPastes) {}

    // Whether it could be written.
    bool show() {
        if (marksPastes) {
            startMarkingPastes();
        }
        std::cout << promptText << std::flush;
        lineOpen = static_cast<bool>(std::cout);
        return lineOpen;
    }
    // Ends the prompt's line, so that what comes next (the shell's prompt,
    // or its word that the job has stopped) starts on a line of its own. Not
    // in the background: the shell owns the screen then.
    void endLine() {
        if (lineOpen && inForeground()) {
            std::cout << std::endl;
        }
        lineOpen = false;
    }

  private:
    bool marksPastes;
    bool lineOpen = false;
};

// One round of the wait in the pause mode: the typeahead, the prompt, the
// key, then what comes with the key (the rest of a paste, of an escape
// sequence or of a multibyte character), none of which is for the shell.
// Once the key has come, a round is only what comes with it. Returns the
// event that ended the round.
Event waitOneRound(const WaitSignals& signals, Prompt& prompt, PasteMarks& marks,
                   bool& keyPressed) {
    if (!keyPressed) {
        const Event typeahead = discardUntilQuiet(signals, marks);
        if (typeahead != Event::quiet) {
            return typeahead;
        }
        if (!prompt.show()) {
            return Event::terminalLost;
        }
        const Event event = waitForKey(signals, marks);
        if (event != Event::key) {
            return event;
        }
        keyPressed = true;
    }
    return discardUntilQuiet(signals, marks);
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

void pauseConsole() {
    if (!someoneCanAnswer() || tcgetattr(STDIN_FILENO, &saved) != 0) {
        return;
    }
    WaitSignals signals;
    Prompt prompt(terminalMarksPastes());
    // Whether the key has come, and what is known of a paste, outlast a stop.
    PasteMarks marks;
    bool keyPressed = false;
    for (;;) {
        if (!enterPauseMode()) {
            return;
        }
        const Event event = waitOneRound(signals, prompt, marks, keyPressed);
        // Whatever comes next, a stop or the end, the prompt's line is ended
        // (while nothing typed is echoed), and the shell gets the terminal
        // back as it left it.
        prompt.endLine();
        handBack();
        if (event == Event::stop) {
            signals.letStopIn();
            marks.stopped();
        } else if (event != Event::continued) {
            return;
        }
        // Continued, after a stop or with no stop seen (after SIGSTOP, which
        // cannot be seen, or a stray SIGCONT). In the background, as after
        // bg, the wait is over. In the foreground it goes on: with the prompt
        // again until the key has come, then to the end of a paste.
        if (!inForeground() || (keyPressed && !marks.insidePaste())) {
            return;
        }
        takeSettingsFromShell();
    }
}
