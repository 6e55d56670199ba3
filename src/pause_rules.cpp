#include "pause_rules.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// Input is discarded until none has come for `quiet`, for at most
// `drainLimit`: unmarked input (typeahead, a paste the terminal does not
// mark) arrives in pieces, and a key held down must not hold the program.
constexpr milliseconds quiet{100};
constexpr milliseconds drainLimit{2000};
// A start marker may arrive in pieces, split by a network's packets: once
// ESC[ has come, each next byte of it is waited for this long. An ESC
// alone is the Escape key, and waits only `quiet`.
constexpr milliseconds markerByte{1000};
// A marked paste is discarded up to its end marker however slowly it comes;
// when none of it has come for this long, the end marker was lost.
constexpr milliseconds pasteQuiet{30000};
// How long an ending signal or a stop waits for a paste to end.
constexpr milliseconds deferLimit{2000};
// A shell may take the terminal back without a signal to the job (it saw a
// stop only after a continue let the job run on); the wait looks this often.
constexpr milliseconds foregroundCheck{500};

} // namespace

PauseRules::PauseRules(bool askedToMark, PauseTime now) : marking(askedToMark), latest(now) {
    startDrain(now);
}

Step PauseRules::next() const {
    switch (phase) {
    case Phase::typeahead:
    case Phase::afterKey: {
        PauseTime until = std::min(drainDeadline(), latest + foregroundCheck);
        if (deferred != Signal::none) {
            until = std::min(until, deferredUntil);
        }
        return {Step::Action::wait, until, deferred == Signal::none};
    }
    case Phase::promptDue:
        return {Step::Action::showPrompt};
    case Phase::prompt:
        return {Step::Action::wait, latest + foregroundCheck, true};
    case Phase::stopped:
        return {Step::Action::stop};
    case Phase::retaking:
        return {Step::Action::retake};
    case Phase::ended:
        break;
    }
    return {Step::Action::end};
}

void PauseRules::promptShown(PauseTime now) {
    latest = now;
    phase = Phase::prompt;
}

void PauseRules::inputRead(PauseTime now, std::string_view bytes) {
    latest = now;
    if (phase == Phase::prompt) {
        keyCame = true;
        phase = Phase::afterKey;
        startDrain(now);
    }
    lastInput = now;
    if (phase == Phase::afterKey && marking) {
        const std::size_t ended = marks.pastesEnded();
        marks.scan(bytes);
        // In whichever read the paste ended.
        if (marks.pastesEnded() != ended) {
            limit = now + drainLimit;
        }
    }
}

void PauseRules::endRequested(PauseTime now) { signalled(now, Signal::end); }

void PauseRules::stopPending(PauseTime now) { signalled(now, Signal::stop); }

// Inside a marked paste the signal waits for the paste to end, so that none
// of it is left for the shell. Meanwhile a stop stays pending (`next` leaves
// it so), also one that came in the same wake-up as an ending signal; an
// ending signal takes the place of a deferred stop.
void PauseRules::signalled(PauseTime now, Signal signal) {
    latest = now;
    if (phase == Phase::ended || (signal == Signal::stop && deferred != Signal::none)) {
        return;
    }
    if (!marks.insidePaste()) {
        takeEffect(signal);
        return;
    }
    if (deferred == Signal::none) {
        deferredUntil = now + deferLimit;
    }
    deferred = signal;
}

// A continue may follow a SIGSTOP, which cannot be seen, and a shell may
// have read the terminal meanwhile: a paste's end marker then counts as
// maybe lost.
void PauseRules::continued(PauseTime now) {
    latest = now;
    marks.stopped();
    phase = Phase::retaking;
}

// After a stop that came with the key and no paste open, nothing is left
// to discard.
void PauseRules::resumed(PauseTime now) {
    latest = now;
    if (keyCame && !marks.insidePaste()) {
        phase = Phase::ended;
        return;
    }
    marks.stopped();
    phase = Phase::retaking;
}

// The wait starts over from here: before the key with the typeahead, and
// the prompt again on a line of its own; after it, with a fresh drain.
void PauseRules::modeRetaken(PauseTime now) {
    latest = now;
    phase = keyCame ? Phase::afterKey : Phase::typeahead;
    startDrain(now);
    nothingUntil(now);
}

void PauseRules::terminalGone(PauseTime now) {
    latest = now;
    phase = Phase::ended;
}

// A deferred signal waits for what has come so far to leave no paste
// open: one paste may end and the next begin within one read, or in two.
void PauseRules::nothingUntil(PauseTime now) {
    latest = now;
    if (phase != Phase::typeahead && phase != Phase::afterKey) {
        return;
    }
    const bool deferredDue =
        deferred != Signal::none && (now >= deferredUntil || !marks.insidePaste());
    if (!deferredDue && now < drainDeadline()) {
        return;
    }
    // The drain is over, inside a paste too: its end marker was lost.
    if (deferred != Signal::none) {
        takeEffect(deferred);
    } else {
        phase = phase == Phase::typeahead ? Phase::promptDue : Phase::ended;
    }
}

void PauseRules::startDrain(PauseTime now) {
    lastInput = now;
    limit = now + drainLimit;
}

// Outside a paste the drain ends at its limit, in a start marker too.
PauseTime PauseRules::drainDeadline() const {
    if (marks.insidePaste()) {
        return lastInput + (marks.endMayBeLost() ? quiet : pasteQuiet);
    }
    return std::min(lastInput + (marks.inStartMarker() ? markerByte : quiet), limit);
}

void PauseRules::takeEffect(Signal signal) {
    deferred = Signal::none;
    phase = signal == Signal::end ? Phase::ended : Phase::stopped;
}
