// The stand-in for the Windows "pause" command on hosts whose shell has
// none: "Press any key to continue . . . ", one key, no Enter. It starts no
// process, what is typed or pasted around the key is discarded, and the
// terminal is handed back however the program stops or ends, short of
// SIGKILL. The terminal is in pause_terminal_posix.cpp, the signals in
// pause_signals_posix.cpp; this is the wait.
#include "pause.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "paste_marks.h"
#include "pause_signals.h"
#include "pause_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view promptText = "Press any key to continue . . . ";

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
// Its start marker may come in pieces too, split by a network's packets.
// Once ESC[ has come, each next byte of it is waited for this long, and
// the marker fails then. An ESC alone is the Escape key, and waits only
// `quietInterval`; a key that sends ESC[ alone (Alt+[) waits this long.
constexpr milliseconds markerByteLimit{1000};
// A stop or an ending signal that comes inside a marked paste is deferred
// until the paste ends, but no longer than this: a slow paste must not hold
// off a kill for long.
constexpr milliseconds deferLimit{2000};
// A shell that sees a stop only after a continue has already let the job run
// on takes the terminal back without a signal to the job. So the wait checks
// this often whether it still holds the terminal.
constexpr milliseconds foregroundCheck{500};

milliseconds until(Clock::time_point deadline) {
    return std::max(milliseconds::zero(), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

// What ended one wait for input.
enum class Event { key, quiet, end, stop, continued, terminalLost };

// Whether it is deferred while a paste arrives; a terminal that is no
// longer the program's leaves no paste to protect.
bool waitsForPaste(Event event) { return event == Event::end || event == Event::stop; }

// A stop or an ending signal that came inside a marked paste, deferred
// until the paste has ended, for at most `deferLimit`.
class DeferredEvent {
  public:
    void defer(Event event) {
        if (!deferred) {
            deadline = Clock::now() + deferLimit;
        }
        // An end outranks a stop.
        if (!deferred || event == Event::end) {
            deferred = event;
        }
    }
    // Meanwhile a stop signal stays pending: a stop deferred, or one
    // that comes after it, takes effect once the deferred event does.
    Stops stops() const { return deferred ? Stops::leftPending : Stops::answered; }
    bool expired() const { return deferred && Clock::now() >= deadline; }
    // Whether the deferred event is to take effect now.
    bool dueWith(bool insidePaste) const { return deferred && (!insidePaste || expired()); }
    milliseconds left() const { return deferred ? until(deadline) : milliseconds::max(); }
    Event event() const { return *deferred; }

  private:
    std::optional<Event> deferred;
    Clock::time_point deadline{};
};

// How long input other than a marked paste is discarded: `drainLimit` from
// the start of a drain, and again from the end of each marked paste. Past
// it, only the start marker begun before it may still complete: a key held
// down that sends ESC[ begins one after another.
class DrainLimit {
  public:
    // A marked paste has just ended.
    void restart() {
        end = Clock::now() + drainLimit;
        passed = false;
    }
    // Whether it ends the drain, outside a paste.
    bool reached(const PasteMarks& marks) {
        if (Clock::now() < end) {
            return false;
        }
        if (!passed) {
            markerAtTheEnd = marks.startMarkersBegun();
            passed = true;
        }
        return !marks.inStartMarker() || marks.startMarkersBegun() != markerAtTheEnd;
    }
    milliseconds left() const { return until(end); }

  private:
    Clock::time_point end = Clock::now() + drainLimit;
    bool passed = false;
    std::size_t markerAtTheEnd = 0; // start markers begun when it passed
};

// The prompt on the screen, and with it the request that pastes be marked.
class Prompt {
  public:
    explicit Prompt(bool askToMarkPastes) : marksPastes(askToMarkPastes) {}

    // Whether it could be written.
    bool show() {
        if (marksPastes) {
            startMarkingPastes();
        }
        lineOpen = writeToTerminal(promptText);
        return lineOpen;
    }
    // Ends the prompt's line, so that what comes next (the shell's prompt,
    // or its word that the job has stopped) starts on a line of its own. Not
    // in the background: the shell owns the screen then.
    void endLine() {
        if (lineOpen && inForeground()) {
            writeToTerminal("\n");
        }
        lineOpen = false;
    }

  private:
    bool marksPastes;
    bool lineOpen = false;
};

// The wait for the key, round by round: a round lasts from entering the
// pause mode to a stop or the end. Whether the key has come, and what is
// known of a paste, outlast a stop.
class KeyWait {
  public:
    explicit KeyWait(bool askToMarkPastes) : prompt(askToMarkPastes), marking(askToMarkPastes) {}

    // One round: the typeahead, the prompt, the key, then what comes with
    // the key (the rest of a paste, of an escape sequence or of a multibyte
    // character), none of which is for the shell. Once the key has come, a
    // round is only what comes with it. Returns the event that ended it.
    //
    // Paste markers are followed from the prompt on, and only where the
    // terminal was asked to mark pastes: typeahead comes before that, so a
    // marker in it, whole or in part, is not the program's to wait for.
    Event round() {
        if (!keyPressed) {
            followingMarks = false;
            const Event typeahead = discardUntilQuiet();
            if (typeahead != Event::quiet) {
                return typeahead;
            }
            if (!prompt.show()) {
                return Event::terminalLost;
            }
            marks = PasteMarks{};
            followingMarks = marking;
            const Event event = waitForKey();
            if (event != Event::key) {
                return event;
            }
            keyPressed = true;
        }
        return discardUntilQuiet();
    }

    void endPromptLine() { prompt.endLine(); }

    // After the hand-back: the stop that ended the round takes effect.
    void stop() {
        signals.letStopIn();
        marks.stopped();
    }

    // Whether nothing is left to wait for in the foreground.
    bool over() const { return keyPressed && !marks.insidePaste(); }

  private:
    // Waits for input or a signal for at most `timeout`, and throws away
    // the input that arrives, following it for paste markers. Input is not
    // read once the terminal belongs to another process group: it is the
    // shell's.
    Event nextEvent(milliseconds timeout, Stops stops) {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            const Wakeup wakeup =
                signals.waitOnce(STDIN_FILENO, std::min(until(deadline), foregroundCheck), stops);
            // Continued in the background, as by bg, the terminal is no
            // longer the program's.
            if (!inForeground() &&
                (wakeup.signal == Signalled::nothing || wakeup.signal == Signalled::continued)) {
                return Event::terminalLost;
            }
            switch (wakeup.signal) {
            case Signalled::end:
                return Event::end;
            case Signalled::stop:
                return Event::stop;
            case Signalled::continued:
                return Event::continued;
            case Signalled::nothing:
                break;
            }
            if (wakeup.failed) {
                return Event::terminalLost;
            }
            if (!wakeup.readable) {
                if (Clock::now() >= deadline) {
                    return Event::quiet;
                }
                continue;
            }
            char keys[4096];
            const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            if (n > 0) {
                if (followingMarks) {
                    marks.scan({keys, static_cast<std::size_t>(n)});
                }
                return Event::key;
            }
            // End of input or a hung-up terminal: no key will ever come.
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                return Event::terminalLost;
            }
        }
    }

    // How long input may pause before the drain counts it as over: a
    // paste, for its own limit, or only as long as any other input after a
    // stop inside it; the next byte of a start marker begun, for
    // `markerByteLimit`; anything else, for `quietInterval` within the
    // drain's limit.
    milliseconds quietFor(const DrainLimit& limit) const {
        if (marks.insidePaste()) {
            return marks.endMayBeLost() ? quietInterval : pasteQuietLimit;
        }
        if (marks.inStartMarker()) {
            return markerByteLimit;
        }
        return std::min(quietInterval, limit.left());
    }

    // Continued in the foreground, with no stop seen or after one: a
    // SIGSTOP cannot be seen, so it counts as a stop for the paste markers
    // (inside a paste, its end counts as maybe lost); and the shell may
    // have put a mode back that hands input over a line at a time, so the
    // pause mode is taken again. False if the terminal will not take it.
    bool goOnAfterAContinue() {
        marks.stopped();
        return retakePauseMode();
    }

    // Reads and throws away input: a marked paste to its end, a start
    // marker that has begun until it completes or fails, anything else
    // until none has come for `quietInterval`, within the drain's limit.
    // A stop or an ending signal that comes inside a paste is deferred
    // until the paste has ended, so that none of the paste is left for the
    // shell. Returns `quiet`, or the event that ended the drain.
    Event discardUntilQuiet() {
        DrainLimit limit;
        DeferredEvent deferred;
        for (;;) {
            const bool inside = marks.insidePaste();
            if (deferred.dueWith(inside)) {
                return deferred.event();
            }
            if (!inside && limit.reached(marks)) {
                return Event::quiet;
            }
            const std::size_t pastesEnded = marks.pastesEnded();
            const Event event =
                nextEvent(std::min(quietFor(limit), deferred.left()), deferred.stops());
            switch (event) {
            case Event::key:
                // In whichever read the paste ended.
                if (marks.pastesEnded() != pastesEnded) {
                    limit.restart();
                }
                break;
            case Event::quiet:
                // Quiet for longer than `quietInterval` in a start marker too.
                if (!inside) {
                    return event;
                }
                // Quiet for the paste's own limit, not only until the
                // deferred event was due: its end marker was lost.
                if (!deferred.expired()) {
                    marks.forget();
                }
                break;
            case Event::continued:
                if (!goOnAfterAContinue()) {
                    return Event::terminalLost;
                }
                break;
            default:
                if (!inside || !waitsForPaste(event)) {
                    return event;
                }
                deferred.defer(event);
                break;
            }
        }
    }

    // A paste at the prompt is the key.
    Event waitForKey() {
        for (;;) {
            const Event event = nextEvent(foregroundCheck, Stops::answered);
            if (event != Event::quiet) {
                return event;
            }
        }
    }

    WaitSignals signals;
    Prompt prompt;
    const bool marking; // the terminal is asked to mark pastes
    bool followingMarks = false;
    PasteMarks marks;
    bool keyPressed = false;
};

} // namespace

void pauseConsole() {
    if (!someoneCanAnswer() || !saveSettings()) {
        return;
    }
    KeyWait wait(shouldMarkPastes());
    for (;;) {
        if (!enterPauseMode()) {
            return;
        }
        const Event event = wait.round();
        // Whatever comes next, a stop or the end, the prompt's line is ended
        // (while nothing typed is echoed), and the shell gets the terminal
        // back as it left it.
        wait.endPromptLine();
        handBack();
        if (event == Event::stop) {
            wait.stop();
        } else if (event != Event::continued) {
            return;
        }
        // Continued, after a stop or with no stop seen (after SIGSTOP, which
        // cannot be seen, or a stray SIGCONT). In the background, as after
        // bg, the wait is over. In the foreground it goes on: with the prompt
        // again until the key has come, then to the end of a paste.
        if (!inForeground() || wait.over()) {
            return;
        }
        takeSettingsFromShell();
    }
}
