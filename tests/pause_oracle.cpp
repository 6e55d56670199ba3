#include "pause_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <sstream>
#include <utility>

#include "paste_markers.h"

namespace {

// The numbers of doc/pause_rules.md, in milliseconds.
constexpr double quiet = 100;
constexpr double drainLimit = 2000;
constexpr double markerByte = 1000;
constexpr double pasteQuiet = 30000;
constexpr double deferLimit = 2000;
constexpr double foregroundCheck = 500;

// The paste markers as the rules describe them: ESC[200~ starts a paste
// and ESC[201~ ends it, pastes do not nest, a start marker has begun once
// its first two bytes, ESC [, have come, and a stop or a continue leaves
// no marker half read (D5).
class Markers {
  public:
    void feed(const std::string& bytes) {
        for (const char byte : bytes) {
            const std::string& marker = inside ? endMarker : startMarker;
            partial += byte;
            if (marker.compare(0, partial.size(), partial) != 0) {
                // An ESC may begin the marker afresh.
                partial.assign(byte == '\x1b' ? 1 : 0, '\x1b');
            }
            if (partial == marker) {
                pastesEnded += inside ? 1 : 0;
                inside = !inside;
                partial.clear();
                endMaybeLost = false;
            }
        }
    }
    void stoppedOrContinued() {
        partial.clear();
        endMaybeLost = inside;
    }
    bool inPaste() const { return inside; }
    bool inStartMarker() const { return !inside && partial.size() >= 2; }
    bool endMayBeLost() const { return endMaybeLost; }
    std::size_t ended() const { return pastesEnded; }

  private:
    bool inside = false;
    bool endMaybeLost = false;
    std::string partial;
    std::size_t pastesEnded = 0;
};

// Which way each close call went, for one outcome: the ones given first,
// then "no" for each further one, all of them noted.
class CloseCalls {
  public:
    CloseCalls(double width, std::vector<bool> goingYes)
        : within(width), given(std::move(goingYes)) {}
    // Whether something at `at` comes before `deadline`.
    bool before(double at, double deadline) {
        if (std::abs(at - deadline) >= within) {
            return at < deadline;
        }
        const bool yes = made.size() < given.size() && given[made.size()];
        made.push_back(yes);
        return yes;
    }
    const std::vector<bool>& calls() const { return made; }

  private:
    double within;
    std::vector<bool> given;
    std::vector<bool> made;
};

// What happens to the program next: a write, something sent, or the
// shell's fg or bg once a stop has taken effect.
struct Happening {
    double at;
    const Typed* typed = nullptr;
    const Sent* sent = nullptr;
    bool reply = false;
    bool fg = false;
};

// One run through the schedule, in order of time.
class Walk {
  public:
    Walk(const std::vector<Typed>& typedInput, const std::vector<Sent>& sentSignals, bool marked,
         CloseCalls& closeCalls)
        : calls(closeCalls), marking(marked) {
        for (const Typed& t : typedInput) {
            happenings.push_back({t.at, &t});
        }
        for (const Sent& s : sentSignals) {
            happenings.push_back({s.at, nullptr, &s});
        }
        // D6.
        std::stable_sort(happenings.begin(), happenings.end(),
                         [](const Happening& a, const Happening& b) {
                             const auto rank = [](const Happening& h) {
                                 return h.typed != nullptr ? rankAtOneMoment(*h.typed)
                                                           : rankAtOneMoment(*h.sent);
                             };
                             return a.at < b.at || (a.at == b.at && rank(a) < rank(b));
                         });
    }

    Outcome outcome() {
        startDrain();
        while (where != Where::over) {
            double wakeUp = ownDeadline();
            if (goneSince) {
                wakeUp = std::min(wakeUp, *goneSince + foregroundCheck);
            }
            const std::optional<Happening> next = peek();
            if (next && calls.before(next->at, wakeUp)) {
                now = std::max(now, next->at);
                pop();
                happen(*next);
                const std::optional<Happening> after = peek();
                if (!after || after->at > now ||
                    (after->sent != nullptr && after->sent->kind == Sent::Kind::sigstop)) {
                    momentOver();
                }
                continue;
            }
            if (wakeUp >= never) {
                break;
            }
            // A deadline that fell while the program was stopped is acted
            // on once it is continued.
            now = std::max(now, wakeUp);
            if (goneSince) {
                endsAt(*goneSince, now);
            } else {
                deadlinePassed();
            }
        }
        Outcome result{never, never, acts};
        for (const Act& act : acts) {
            if (act.kind == Act::Kind::showsPrompt && result.promptAt == never) {
                result.promptAt = act.from;
            }
            if (act.kind == Act::Kind::ends) {
                result.endAt = act.from;
            }
        }
        return result;
    }

  private:
    enum class Where { beforeKey, atPrompt, afterKey, stopped, frozen, over };
    enum class Signal { none, end, stop };

    std::optional<Happening> peek() const {
        std::optional<Happening> first;
        if (nextHappening < happenings.size()) {
            first = happenings[nextHappening];
        }
        if (reply && (!first || reply->at < first->at)) {
            first = reply;
        }
        return first;
    }
    void pop() {
        if (reply &&
            (nextHappening == happenings.size() || reply->at < happenings[nextHappening].at)) {
            reply.reset();
        } else {
            ++nextHappening;
        }
    }

    bool holding() const {
        return where == Where::beforeKey || where == Where::atPrompt || where == Where::afterKey;
    }
    bool inPaste() const { return marking && markers.inPaste(); }

    void startDrain() {
        lastInput = now;
        limit = now + drainLimit;
    }

    // When the wait ends a drain by itself (D1, D2, D4, D5, S3); stopped,
    // it does nothing by itself.
    double ownDeadline() const {
        if (!holding()) {
            return never;
        }
        double deadline = never;
        if (where == Where::beforeKey) {
            deadline = std::min(lastInput + quiet, limit);
        } else if (where == Where::afterKey) {
            if (inPaste()) {
                deadline = lastInput + (markers.endMayBeLost() ? quiet : pasteQuiet);
            } else if (marking && markers.inStartMarker()) {
                deadline = std::min(lastInput + markerByte, limit);
            } else {
                deadline = std::min(lastInput + quiet, limit);
            }
        }
        if (deferred != Signal::none) {
            deadline = std::min(deadline, deferredUntil);
        }
        return deadline;
    }

    void deadlinePassed() {
        if (deferred != Signal::none) {
            deferredTakesEffect();
        } else if (where == Where::beforeKey) {
            acts.push_back({Act::Kind::showsPrompt, now, now});
            where = Where::atPrompt;
            markers = Markers{};
        } else {
            endsAt(now, now);
        }
    }

    void happen(const Happening& h) {
        if (h.reply) {
            shellContinues(h.fg);
        } else if (h.typed != nullptr) {
            typed(h.typed->bytes);
        } else if (holding()) {
            sentWhileHolding(*h.sent);
        } else {
            sentWhileStopped(*h.sent);
        }
    }

    // S9: input, a caught signal or an answered stop wakes the wait, which
    // then finds the terminal gone.
    bool wakesUp(const Sent& sent) const {
        return sent.kind != Sent::Kind::shellTakesIt && sent.kind != Sent::Kind::sigstop &&
               (sent.kind != Sent::Kind::stop || deferred == Signal::none);
    }

    void typed(const std::string& bytes) {
        if (!holding()) {
            return; // the shell's
        }
        if (goneSince) {
            endsAt(*goneSince, now);
            return;
        }
        if (where == Where::atPrompt) {
            where = Where::afterKey;
            keyCame = true;
            startDrain();
        }
        lastInput = now;
        if (where != Where::afterKey || !marking) {
            return;
        }
        const std::size_t ended = markers.ended();
        markers.feed(bytes);
        if (markers.ended() != ended) {
            limit = now + drainLimit;
        }
    }

    // S3: a deferred signal waits for what came at one moment to leave no
    // paste open, however it came in writes. The program wakes up once for
    // all of it, and a SIGSTOP of that moment stops it only after that.
    void momentOver() {
        if (holding() && deferred != Signal::none && !inPaste()) {
            deferredTakesEffect();
        }
    }

    void sentWhileHolding(const Sent& sent) {
        if (goneSince && wakesUp(sent)) {
            endsAt(*goneSince, now);
            return;
        }
        switch (sent.kind) {
        case Sent::Kind::end:
            signalled(Signal::end);
            break;
        case Sent::Kind::stop:
            // The shell answers the stop that takes effect: the first one
            // pending.
            if (!stopPending) {
                stopReply = sent;
            }
            stopPending = true;
            if (deferred == Signal::none) {
                signalled(Signal::stop);
            }
            break;
        case Sent::Kind::sigstop:
            where = Where::frozen;
            reply = Happening{now + sent.after, nullptr, nullptr, true, sent.fg};
            break;
        case Sent::Kind::cont:
            stopPending = false;
            continuedInTheForeground();
            break;
        case Sent::Kind::shellTakesIt:
            goneSince = now;
            break;
        case Sent::Kind::hangUp:
            endsAt(now, now);
            break;
        }
    }

    // S6: stopped, the program sees nothing until it is continued.
    void sentWhileStopped(const Sent& sent) {
        switch (sent.kind) {
        case Sent::Kind::end:
            endWhileStopped = true;
            break;
        case Sent::Kind::cont:
            // The shell holds the terminal: continued in the background (S5).
            endsAt(now, now);
            break;
        case Sent::Kind::hangUp:
            hungUp = true;
            break;
        default:
            break;
        }
    }

    // S1, S2, S3.
    void signalled(Signal signal) {
        if (where != Where::afterKey || !inPaste()) {
            takesEffect(signal);
            return;
        }
        if (deferred == Signal::none) {
            deferredUntil = now + deferLimit;
        }
        deferred = signal;
    }

    void deferredTakesEffect() {
        const Signal signal = deferred;
        deferred = Signal::none;
        takesEffect(signal);
    }

    void takesEffect(Signal signal) {
        if (signal == Signal::end) {
            endsAt(now, now);
            return;
        }
        acts.push_back({Act::Kind::stops, now, now});
        if (!stopPending) {
            // S7: a continue discarded it; the program goes on at once.
            resumesAfterAStop();
            return;
        }
        stopPending = false;
        where = Where::stopped;
        reply = Happening{now + stopReply.after, nullptr, nullptr, true, stopReply.fg};
    }

    // The shell's fg or bg once a stop has taken effect.
    void shellContinues(bool fg) {
        stopPending = false;
        if (!fg || hungUp) {
            endsAt(now, now);
            return;
        }
        if (where == Where::stopped) {
            resumesAfterAStop();
        } else {
            continuedInTheForeground();
        }
        if (endWhileStopped && holding()) {
            endWhileStopped = false;
            signalled(Signal::end);
        }
    }

    // S4: after the key, with no paste open, nothing is left to discard.
    void resumesAfterAStop() {
        if (keyCame && !inPaste()) {
            endsAt(now, now);
            return;
        }
        continuedInTheForeground();
    }

    // S4: the wait starts over where it was.
    void continuedInTheForeground() {
        markers.stoppedOrContinued();
        where = keyCame ? Where::afterKey : Where::beforeKey;
        startDrain();
    }

    void endsAt(double from, double to) {
        acts.push_back({Act::Kind::ends, from, to});
        where = Where::over;
    }

    CloseCalls& calls;
    std::size_t nextHappening = 0;
    double now = 0;
    double lastInput = 0;
    double limit = 0;
    double deferredUntil = 0;
    std::optional<double> goneSince;
    std::vector<Happening> happenings;
    Sent stopReply{};
    std::vector<Act> acts;
    std::optional<Happening> reply;
    Markers markers;
    Where where = Where::beforeKey;
    Signal deferred = Signal::none;
    const bool marking;
    bool keyCame = false;
    bool stopPending = false; // in the kernel, until it takes effect or a continue
    bool endWhileStopped = false;
    bool hungUp = false;
};

std::string ms(double at) {
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << at;
    return text.str();
}

} // namespace

// Depth first through the close calls: each outcome's calls, with the last
// "no" among them turned to "yes" and those after it dropped, give the
// next, until every call has been "yes".
std::vector<Outcome> outcomesTheManualAllows(const std::vector<Typed>& typed, bool marking) {
    std::vector<Outcome> outcomes;
    std::vector<bool> given;
    constexpr std::size_t most = 1 << 12;
    const std::vector<Sent> nothingSent;
    while (outcomes.size() < most) {
        CloseCalls calls(closeCall, given);
        outcomes.push_back(Walk(typed, nothingSent, marking, calls).outcome());
        given = calls.calls();
        while (!given.empty() && given.back()) {
            given.pop_back();
        }
        if (given.empty()) {
            break;
        }
        given.back() = true;
    }
    return outcomes;
}

Outcome whatTheRulesSay(const std::vector<Typed>& typed, const std::vector<Sent>& sent,
                        bool marking) {
    CloseCalls exactly(0, {});
    return Walk(typed, sent, marking, exactly).outcome();
}

int rankAtOneMoment(const Typed& /*typed*/) { return static_cast<int>(Sent::Kind::cont); }

int rankAtOneMoment(const Sent& sent) {
    const int kind = static_cast<int>(sent.kind);
    return kind < static_cast<int>(Sent::Kind::cont) ? kind : kind + 1;
}

std::string describe(const Outcome& outcome) {
    std::string text;
    for (const Act& act : outcome.acts) {
        text += act.kind == Act::Kind::showsPrompt ? "prompt"
                : act.kind == Act::Kind::stops     ? "stop"
                                                   : "end";
        text += " at " + ms(act.from) + (act.to != act.from ? "-" + ms(act.to) : "") + " ms; ";
    }
    return text.empty() ? "no act" : text;
}
