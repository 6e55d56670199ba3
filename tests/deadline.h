#ifndef SELECTION_SORT_TESTS_DEADLINE_H
#define SELECTION_SORT_TESTS_DEADLINE_H

#include <chrono>

// How long any one wait of a test may take before it counts as a hang.
constexpr std::chrono::seconds patience{10};

using Clock = std::chrono::steady_clock;

// What is left until `deadline` in whole milliseconds, for poll; 0 once it
// has passed.
inline int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

#endif
