// The wait's rules (src/pause_rules.cpp) on a simulated clock, driven by
// seeded random schedules of input and signals, and held against the
// second model of them, the oracle written from doc/pause_rules.md. The
// simulation plays the terminal, the kernel's signals and a shell with job
// control, and makes the calls as src/pause_posix.cpp does. A failure names
// its seed, which replays it:
//   SELECTION_SORT_SEEDS=17 build/tests/selection-sort-tests
//       --gtest_filter='PauseRulesTest.*'
// By default it runs seeds 1 to 100000, in a few seconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pause_oracle.h"
#include "pause_rules.h"
#include "random_schedule.h"

namespace {

PauseTime at(double ms) {
    return PauseTime(std::chrono::duration_cast<PauseClock::duration>(
        std::chrono::duration<double, std::milli>(ms)));
}

double msOf(PauseTime time) {
    return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

// Long after every timer of the rules: a wait that goes on this long after
// the last thing in the schedule goes on for good.
constexpr double forGood = 60000;

// The terminal, the signals and the shell around one run of the rules, and
// the driver's calls. Time passes only from one thing in the schedule to
// the next, or to the deadline that the rules set.
class Simulation {
  public:
    Simulation(const std::vector<Typed>& typedInput, const std::vector<Sent>& sentSignals,
               bool marking, std::size_t bytesARead)
        : readSize(bytesARead), rules(marking, at(0)) {
        for (const Typed& t : typedInput) {
            happenings.push_back({t.at, &t, nullptr});
            lastHappening = std::max(lastHappening, t.at);
        }
        for (const Sent& s : sentSignals) {
            happenings.push_back({s.at, nullptr, &s});
            lastHappening = std::max(lastHappening, s.at + s.after);
        }
        // In the order of pause_oracle.h at one moment.
        std::stable_sort(happenings.begin(), happenings.end(),
                         [](const Happening& a, const Happening& b) {
                             return a.at < b.at || (a.at == b.at && rank(a) < rank(b));
                         });
    }

    // What the rules did; empty if they never let time pass.
    std::vector<Act> run() {
        double last = -1;
        for (int sameMoment = 0; sameMoment < 10000; ++sameMoment) {
            if (now != last) {
                last = now;
                sameMoment = 0;
            }
            const Step step = rules.next();
            switch (step.action) {
            case Step::Action::wait:
                if (!waitUntil(msOf(step.until), step.answerStops)) {
                    return acts;
                }
                break;
            case Step::Action::showPrompt:
                act(Act::Kind::showsPrompt);
                rules.promptShown(at(now));
                break;
            case Step::Action::stop:
                act(Act::Kind::stops);
                // The hand-back discards what was typed and not read.
                input.clear();
                letStopIn();
                if (foreground) {
                    rules.resumed(at(now));
                } else {
                    rules.terminalGone(at(now));
                }
                break;
            case Step::Action::retake:
                rules.modeRetaken(at(now));
                break;
            case Step::Action::end:
                // A stop still pending is discarded, never let in: the
                // program does not stop on its way out.
                act(Act::Kind::ends);
                return acts;
            }
        }
        stuck = true;
        return acts;
    }

    // Whether the rules went round and round at one moment.
    bool stuck = false;

  private:
    struct Happening {
        double at;
        const Typed* typed;
        const Sent* sent;
    };
    static int rank(const Happening& h) {
        return h.typed != nullptr ? rankAtOneMoment(*h.typed) : rankAtOneMoment(*h.sent);
    }
    enum class Process { running, frozen, stopped };

    void act(Act::Kind kind) { acts.push_back({kind, now, now}); }

    // Whether pselect would return now.
    bool wakesUp(bool answerStops) const {
        return endFlag || continueFlag || (answerStops && stopPending) || !input.empty() || hungUp;
    }

    // pselect until `until`: what is already there wakes it at once, and
    // else the first thing to come, or the deadline. Then the driver's
    // calls, as pause_posix.cpp makes them. False once the wait goes on for
    // good.
    bool waitUntil(double until, bool answerStops) {
        while (!wakesUp(answerStops)) {
            if (next < happenings.size() && happenings[next].at < until) {
                // All that comes at one moment, before the wait wakes up; a
                // SIGSTOP last, once the wait has taken what woke it.
                now = std::max(now, happenings[next].at);
                while (next < happenings.size() && happenings[next].at <= now &&
                       !(happenings[next].sent != nullptr &&
                         happenings[next].sent->kind == Sent::Kind::sigstop &&
                         wakesUp(answerStops))) {
                    happen(happenings[next++]);
                }
                continue;
            }
            if (next == happenings.size() && now > lastHappening + forGood) {
                return false;
            }
            now = std::max(now, until);
            break;
        }
        if (!foreground || hungUp) {
            rules.terminalGone(at(now));
            return true;
        }
        // What is there, in reads of `readSize`, then every signal that has
        // come: the driver lets in the caught ones still pending as pselect
        // returns, also where a descriptor was ready.
        while (!input.empty()) {
            const std::size_t n = std::min(readSize, input.size());
            rules.inputRead(at(now), std::string_view(input).substr(0, n));
            input.erase(0, n);
        }
        if (continueFlag) {
            rules.continued(at(now));
        }
        if (endFlag) {
            rules.endRequested(at(now));
        }
        if (answerStops && stopPending) {
            rules.stopPending(at(now));
        }
        endFlag = false;
        continueFlag = false;
        rules.nothingUntil(at(now));
        return true;
    }

    // What the kernel and the shell do with each thing in the schedule.
    void happen(const Happening& h) {
        if (h.typed != nullptr) {
            // Stopped, the shell has the terminal and reads what is typed.
            if (process == Process::running) {
                input += h.typed->bytes;
            }
            return;
        }
        const Sent& sent = *h.sent;
        switch (sent.kind) {
        case Sent::Kind::end:
            endFlag = true;
            break;
        case Sent::Kind::stop:
            if (!stopPending) {
                stopReply = sent;
            }
            stopPending = true;
            break;
        case Sent::Kind::sigstop:
            if (process == Process::running) {
                process = Process::frozen;
                untilContinued(now + sent.after, sent.fg);
            }
            break;
        case Sent::Kind::cont:
            // POSIX: generating SIGCONT discards pending stops. A stopped
            // job that someone else continues runs on in the background.
            stopPending = false;
            continueFlag = true;
            if (process != Process::running) {
                foreground = false;
                process = Process::running;
            }
            break;
        case Sent::Kind::shellTakesIt:
            foreground = false;
            break;
        case Sent::Kind::hangUp:
            hungUp = true;
            break;
        }
    }

    // Stopped: the shell takes the terminal, and continues the job with fg
    // or bg at `replyAt`, unless someone else continues it first; what else
    // comes at that moment comes before it.
    void untilContinued(double replyAt, bool fg) {
        foreground = false;
        while (process != Process::running) {
            if (next < happenings.size() && happenings[next].at <= replyAt) {
                now = std::max(now, happenings[next].at);
                happen(happenings[next++]);
                continue;
            }
            now = std::max(now, replyAt);
            stopPending = false;
            continueFlag = true;
            foreground = fg;
            process = Process::running;
        }
    }

    // The stop that was sent takes effect, if no continue discarded it
    // first; the continue that ends it is not news.
    void letStopIn() {
        if (stopPending) {
            stopPending = false;
            process = Process::stopped;
            untilContinued(now + stopReply.after, stopReply.fg);
        }
        continueFlag = false;
    }

    const std::size_t readSize;
    PauseRules rules;
    std::vector<Happening> happenings;
    std::size_t next = 0;
    double lastHappening = 0;
    double now = 0;

    std::string input; // typed and not yet read
    bool foreground = true;
    bool hungUp = false;
    bool endFlag = false;
    bool continueFlag = false;
    bool stopPending = false;
    Sent stopReply{};
    Process process = Process::running;
    std::vector<Act> acts;
};

// Signals sent at random moments of the run: an ending signal, a stop
// (with the shell's fg or bg after it), SIGSTOP, a continue, the shell
// taking the terminal, a hang-up; often at the moment of a write or of
// another signal, where the order of what comes at one moment shows.
// Nothing is sent once the shell has taken the terminal: the wait is over
// then.
std::vector<Sent> randomSignals(Dice& dice, const std::vector<Typed>& typed) {
    std::vector<Sent> sent;
    if (dice.chance(35)) {
        return sent;
    }
    const double span = typed.empty() ? 1000 : typed.back().at + 1000;
    for (std::uint32_t n = 1 + dice.below(3); n > 0; --n) {
        double when = static_cast<double>(dice.below(static_cast<std::uint32_t>(span) + 1));
        if (!sent.empty() && dice.chance(20)) {
            when = sent.back().at;
        } else if (!typed.empty() && dice.chance(20)) {
            when = typed[dice.below(static_cast<std::uint32_t>(typed.size()))].at;
        }
        const std::uint32_t kind = dice.below(100);
        Sent s{when,
               kind < 25   ? Sent::Kind::end
               : kind < 55 ? Sent::Kind::stop
               : kind < 70 ? Sent::Kind::sigstop
               : kind < 85 ? Sent::Kind::cont
               : kind < 95 ? Sent::Kind::shellTakesIt
                           : Sent::Kind::hangUp,
               dice.chance(70), static_cast<double>(dice.below(501))};
        sent.push_back(s);
    }
    std::sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) {
        return a.at < b.at || (a.at == b.at && rankAtOneMoment(a) < rankAtOneMoment(b));
    });
    const auto taken = std::find_if(
        sent.begin(), sent.end(), [](const Sent& s) { return s.kind == Sent::Kind::shellTakesIt; });
    if (taken != sent.end()) {
        sent.erase(taken + 1, sent.end());
    }
    return sent;
}

bool sameActs(const std::vector<Act>& seen, const std::vector<Act>& allowed) {
    if (seen.size() != allowed.size()) {
        return false;
    }
    for (std::size_t k = 0; k < seen.size(); ++k) {
        constexpr double rounding = 1e-6;
        if (seen[k].kind != allowed[k].kind || seen[k].from < allowed[k].from - rounding ||
            seen[k].from > allowed[k].to + rounding) {
            return false;
        }
    }
    return true;
}

std::string describe(const std::vector<Typed>& typed, const std::vector<Sent>& sent) {
    static const char* const names[] = {"shell takes it",   "a hang-up", "SIGCONT",
                                        "an ending signal", "SIGTSTP",   "SIGSTOP"};
    std::string text;
    for (const Typed& t : typed) {
        text += "  " + std::to_string(t.at) + " ms: " + quoted(t.bytes) + "\n";
    }
    for (const Sent& s : sent) {
        text += "  " + std::to_string(s.at) + " ms: " + names[static_cast<int>(s.kind)];
        if (s.kind == Sent::Kind::stop || s.kind == Sent::Kind::sigstop) {
            text += std::string(", then ") + (s.fg ? "fg" : "bg") + " " + std::to_string(s.after) +
                    " ms after it takes effect";
        }
        text += "\n";
    }
    return text;
}

TEST(PauseRulesTest, DoWhatTheOracleSaysOnRandomSchedules) {
    const std::vector<std::uint32_t> all = seeds("1-100000");
    std::size_t failed = 0;
    std::size_t ran = 0;
    for (const std::uint32_t seed : all) {
        ++ran;
        Dice dice(seed);
        const RandomRun random = randomRun(dice, never);
        const std::vector<Typed> typed = onTime(random.schedule, random.marking);
        const std::vector<Sent> sent = randomSignals(dice, typed);
        const std::size_t readSize = dice.chance(50) ? 4096 : 1 + dice.below(8);
        const Outcome expected = whatTheRulesSay(typed, sent, random.marking);
        Simulation simulation(typed, sent, random.marking, readSize);
        const std::vector<Act> seen = simulation.run();
        if (!simulation.stuck && sameActs(seen, expected.acts)) {
            continue;
        }
        ADD_FAILURE() << "seed " << seed << " (replay: SELECTION_SORT_SEEDS=" << seed
                      << " build/tests/selection-sort-tests"
                         " --gtest_filter='PauseRulesTest.*')\n"
                      << (random.marking ? "pastes marked" : "pastes not marked")
                      << ", reads of up to " << readSize << " bytes:\n"
                      << describe(typed, sent) << "the oracle: " << describe(expected)
                      << "\nthe rules:  " << describe(Outcome{never, never, seen})
                      << (simulation.stuck ? ", then round and round at one moment" : "");
        if (++failed == 5) {
            break;
        }
    }
    std::cout << "simulated " << ran << " schedules\n";
}

} // namespace
