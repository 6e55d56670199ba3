#include "pause_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// The manual's numbers, in milliseconds.
constexpr double quiet = 100;        // no input for this long ends a drain
constexpr double drainLimit = 2000;  // of typeahead; after the key or a paste's end
constexpr double markerByte = 1000;  // for each next byte of a start marker begun
constexpr double pasteQuiet = 30000; // of a marked paste, before its end counts as lost

const std::string startMarker = "\x1b[200~";
const std::string endMarker = "\x1b[201~";

// The paste markers as the manual describes them: ESC[200~ starts a paste
// and ESC[201~ ends it, pastes do not nest, and a start marker has begun
// once its first two bytes, ESC [, have come.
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
            }
        }
    }
    bool inPaste() const { return inside; }
    bool inStartMarker() const { return !inside && partial.size() >= 2; }
    std::size_t ended() const { return pastesEnded; }

  private:
    bool inside = false;
    std::string partial;
    std::size_t pastesEnded = 0;
};

// Which way each close call went, for one outcome: the ones given first,
// then "no" for each further one, all of them noted.
class CloseCalls {
  public:
    explicit CloseCalls(std::vector<bool> goingYes) : given(std::move(goingYes)) {}
    bool goesYes() {
        const bool yes = made.size() < given.size() && given[made.size()];
        made.push_back(yes);
        return yes;
    }
    const std::vector<bool>& calls() const { return made; }

  private:
    std::vector<bool> given;
    std::vector<bool> made;
};

class Run {
  public:
    Run(const std::vector<Typed>& input, bool marked, CloseCalls& closeCalls)
        : typed(input), marking(marked), calls(closeCalls) {}

    Outcome outcome() {
        // Typeahead: discarded until none has come for 100 ms, for at most
        // 2 s; paste markers in it are not followed.
        const double promptAt = drain(0, false);
        // The key: the first input after the prompt. Markers are followed
        // from it on, where the terminal was asked to mark pastes.
        if (next == typed.size()) {
            return {promptAt, never};
        }
        const double keyAt = std::max(typed[next].at, promptAt);
        if (marking) {
            markers.feed(typed[next].bytes);
        }
        ++next;
        return {promptAt, drain(keyAt, marking)};
    }

  private:
    // Whether the next input comes before `deadline`.
    bool inputBefore(double deadline) {
        if (next == typed.size()) {
            return false;
        }
        return isBefore(typed[next].at, deadline);
    }
    bool isBefore(double at, double deadline) {
        if (std::abs(at - deadline) < closeCall) {
            return calls.goesYes();
        }
        return at < deadline;
    }
    // Discards input from `now` on: a marked paste to its end (when
    // `followMarkers`), a start marker begun until it completes or its
    // next byte is a second late, anything else until none has come for
    // 100 ms; outside a paste, for at most 2 s after `now` or after the end
    // of the last marked paste, in a start marker too. A paste from which
    // nothing has come for 30 s ends the drain. Returns when the drain
    // ends.
    double drain(double now, bool followMarkers) {
        double limit = now + drainLimit;
        for (;;) {
            const bool inPaste = followMarkers && markers.inPaste();
            const bool inMarker = followMarkers && markers.inStartMarker();
            if (!inPaste && !isBefore(now, limit)) {
                return now;
            }
            double deadline = std::min(now + (inMarker ? markerByte : quiet), limit);
            if (inPaste) {
                deadline = now + pasteQuiet;
            }
            if (!inputBefore(deadline)) {
                return deadline;
            }
            now = std::max(now, typed[next].at);
            const std::size_t ended = markers.ended();
            if (followMarkers) {
                markers.feed(typed[next].bytes);
            }
            ++next;
            if (markers.ended() != ended) {
                limit = now + drainLimit;
            }
        }
    }

    const std::vector<Typed>& typed;
    const bool marking;
    CloseCalls& calls;
    std::size_t next = 0;
    Markers markers;
};

} // namespace

// Depth first through the close calls: each outcome's calls, with the last
// "no" among them turned to "yes" and those after it dropped, give the
// next, until every call has been "yes".
std::vector<Outcome> outcomesTheManualAllows(const std::vector<Typed>& typed, bool marking) {
    std::vector<Outcome> outcomes;
    std::vector<bool> given;
    constexpr std::size_t most = 1 << 12;
    while (outcomes.size() < most) {
        CloseCalls calls(given);
        outcomes.push_back(Run(typed, marking, calls).outcome());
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
