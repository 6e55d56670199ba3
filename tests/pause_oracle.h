#ifndef SELECTION_SORT_TESTS_PAUSE_ORACLE_H
#define SELECTION_SORT_TESTS_PAUSE_ORACLE_H

// What the manual page says the pause does with input typed at it, worked
// out for one run: when the prompt shows and when the wait ends. Written
// from the manual, not from the program, so that the two can be held
// against each other. Pure: no terminal, no clock.
#include <string>
#include <vector>

// One write at the terminal: when, in milliseconds after the pause began
// (when the trace has been written), and what.
struct Typed {
    double at;
    std::string bytes;
};

// When the prompt shows and when the wait ends, in milliseconds after the
// pause began; `never` if it does not within the input given.
struct Outcome {
    double promptAt;
    double endAt;
};
constexpr double never = 1e12;

// How near input may come to a deadline of the manual's before it is
// unclear which came first: the program reads each write a little after
// it went in, later on a busy machine, and its timers start when it reads.
constexpr double closeCall = 50;

// Every outcome the manual allows for `typed` (in order of time), with the
// terminal asked to mark pastes or not. Each close call may go either way,
// so there is one outcome for each way they can go.
std::vector<Outcome> outcomesTheManualAllows(const std::vector<Typed>& typed, bool marking);

#endif
