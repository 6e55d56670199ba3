#ifndef SELECTION_SORT_TESTS_RANDOM_SCHEDULE_H
#define SELECTION_SORT_TESTS_RANDOM_SCHEDULE_H

// Schedules of input typed at the pause, written out or drawn at random
// from a seed: keys, control keys, escape sequences, UTF-8 and bytes that
// are none, marked pastes with their markers split anywhere and gaps of up
// to half a second, partial and false markers, keys held down, and
// typeahead. The real-time check types them at the program, the
// simulation feeds them to the rules.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pause_oracle.h"

// One write at the terminal.
struct Keystrokes {
    std::chrono::milliseconds gap; // after the write before it, or after the pause began
    std::string bytes;
    bool afterPrompt = false; // the gap counts from when the prompt showed instead
};
using Schedule = std::vector<Keystrokes>;

// A schedule as a person reads it, for failure messages.
std::string describe(const Schedule& schedule);
// Bytes as a C string literal would show them.
std::string quoted(const std::string& bytes);

// The seeds that SELECTION_SORT_SEEDS names (a seed, or a range such as
// 100-400), or else those of `byDefault`.
std::vector<std::uint32_t> seeds(const std::string& byDefault);

// Numbers from a seed, the same with every compiler and C++ library: the
// Mersenne Twister's output is fixed by the standard, the distributions'
// is not.
class Dice {
  public:
    explicit Dice(std::uint32_t seed) : engine(seed) {}
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    const std::string& pick(const std::vector<std::string>& from) {
        return from[below(static_cast<std::uint32_t>(from.size()))];
    }
    // A gap between two writes: often none to speak of, else up to 500 ms.
    std::chrono::milliseconds gap() {
        return std::chrono::milliseconds(chance(40) ? below(21) : below(501));
    }

  private:
    std::mt19937 engine;
};

struct RandomRun {
    std::vector<std::string> environment; // TERM, or none
    bool marking;                         // whether the terminal is asked to mark pastes
    Schedule schedule;
};

// Sometimes typeahead, then from a moment after the prompt a few things
// more. A schedule whose wait the rules would let go on for longer than
// `longestWait` milliseconds (a marked paste with no end holds it 30
// seconds) is drawn again.
RandomRun randomRun(Dice& dice, double longestWait);

// When each write of `schedule` goes in, typed on time: one due after the
// prompt counts from the latest moment that the rules let the prompt show.
std::vector<Typed> onTime(const Schedule& schedule, bool marking);

#endif
