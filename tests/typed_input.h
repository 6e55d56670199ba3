#ifndef SELECTION_SORT_TESTS_TYPED_INPUT_H
#define SELECTION_SORT_TESTS_TYPED_INPUT_H

// Input typed at the waiting program on a schedule, byte for byte and gap
// for gap, and what came of it: when the prompt showed, when the wait
// ended, and what was left for the shell that reads the terminal next.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <termios.h>

#include <gtest/gtest.h>

#include "pause_fixture.h"
#include "pause_oracle.h"
#include "random_schedule.h"

// What a run showed. Times are in milliseconds after the trace showed.
struct TypedRun {
    std::vector<Typed> typed; // when each write went in
    // How long the test took to see the trace after it started the
    // program: the pause began at most that long before the times count
    // from, a good while on a busy machine.
    double traceLate = 0;
    std::optional<double> promptAt;
    std::optional<double> endAt;
    JobShell::Report report;
    std::string screen;   // after the trace
    std::string shellGot; // what the shell that reads the terminal next gets
};
std::string describe(const TypedRun& run);

// How much later than the manual's time a run may show the prompt or end:
// the job shell reports an end a few milliseconds late, and a busy machine
// runs the program late.
constexpr double lateBy = 150;
// How much earlier, besides the run's traceLate: the job shell and the
// screen are read a millisecond apart.
constexpr double earlyBy = 50;

// The earliest that a run may show what the manual has at `expected`.
inline double earliest(const TypedRun& run, double expected) {
    return expected - earlyBy - run.traceLate;
}

class TypedInputTest : public PauseTest {
  public:
    // What the shell leaves the terminal in while the program runs: line
    // input and echo, but no character that edits the line, sends a signal
    // or stops the output, and no CR to NL, so that what the shell gets is
    // exactly the bytes typed.
    termios shellSettings() const;

    // Runs the program with `environment` (TERM) and types `schedule` at
    // it, to its end even if the program ends first; then what is left is
    // the shell's. Fails the test if the program does not end by then, or
    // within 15 seconds.
    void type(const Schedule& schedule, const std::vector<std::string>& environment, TypedRun& run);

    // The shell got what was typed after the wait ended, and only that; the
    // settings are the shell's and pastes are no longer marked.
    ::testing::AssertionResult handedBackCleanly(const TypedRun& run) const;
};

// Whether the run showed the prompt and ended as the manual allows for
// what was typed.
::testing::AssertionResult asTheManualAllows(const TypedRun& run, bool marking);

#endif
