#ifndef SELECTION_SORT_PAUSE_RULES_H
#define SELECTION_SORT_PAUSE_RULES_H

// Everything the built-in pause decides, worked out from what happened and
// when: when the prompt shows, what is discarded and for how long, when the
// wait ends, and what an ending signal, a stop or a continue does at each
// moment. No terminal, clock or signal is in it: the driver
// (pause_posix.cpp) tells it what happened and does what it answers. The
// rules, each with the test that pins it, are in doc/pause_rules.md.
#include <chrono>
#include <string_view>

#include "paste_marks.h"

using PauseClock = std::chrono::steady_clock;
using PauseTime = PauseClock::time_point;

// What the driver is to do next.
struct Step {
    enum class Action {
        wait,       // for input or a signal until `until`
        showPrompt, // on a line of its own
        stop,       // end the prompt's line, hand the terminal back, let the stop in
        retake,     // take the pause mode again, keeping what has been typed
        end,        // end the prompt's line and hand the terminal back
    };
    Action action;
    PauseTime until{};
    // While waiting: whether a pending stop signal ends the wait, or is left
    // pending for later.
    bool answerStops = true;
};

class PauseRules {
  public:
    // The pause mode was taken at `now`. `askedToMark`: the terminal is asked to
    // mark pastes with the prompt.
    PauseRules(bool askedToMark, PauseTime now);

    Step next() const;

    // What a wait found, in this order: input read, a continue, an ending
    // signal, a pending stop, then nothingUntil.
    void inputRead(PauseTime now, std::string_view bytes);
    // Continued in the foreground with no stop seen: after SIGSTOP, which
    // cannot be seen, or a stray SIGCONT.
    void continued(PauseTime now);
    void endRequested(PauseTime now);
    void stopPending(PauseTime now);
    // Nothing more happened until `now`.
    void nothingUntil(PauseTime now);

    // How the other actions went.
    void promptShown(PauseTime now);
    // After `stop`: continued in the foreground, or at once where a
    // continue had discarded the stop.
    void resumed(PauseTime now);
    // The pause mode was taken again, as `retake` asked.
    void modeRetaken(PauseTime now);
    // At any point: the terminal is no longer the program's. It hung up or
    // failed, or another process group has it (bg, or a shell that took it
    // back).
    void terminalGone(PauseTime now);

  private:
    enum class Phase {
        typeahead, // draining what was typed before the prompt
        promptDue, // the typeahead is over
        prompt,    // waiting for the key
        afterKey,  // draining what comes with the key
        stopped,   // handed back for a stop, until continued
        retaking,  // continued in the foreground
        ended,
    };
    enum class Signal { none, end, stop };

    void startDrain(PauseTime now);
    PauseTime drainDeadline() const;
    void signalled(PauseTime now, Signal signal);
    void takeEffect(Signal signal);

    const bool marking;
    Phase phase = Phase::typeahead;
    PauseTime latest; // the time of the last thing told
    bool keyCame = false;
    // Fed from the key on, where the terminal is asked to mark pastes.
    PasteMarks marks;
    PauseTime lastInput;            // or the start of the drain
    PauseTime limit;                // of the drain outside a marked paste
    Signal deferred = Signal::none; // waiting for a paste to end
    PauseTime deferredUntil{};
};

#endif
