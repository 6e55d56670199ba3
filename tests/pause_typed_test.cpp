// Keys, escape sequences and pastes typed at the built-in "pause" on a
// schedule, byte for byte and gap for gap: typeahead that ends inside a
// marker, markers split by a gap, a whole paste in one read, markers where
// none were asked for. Each case says when the prompt shows and when the
// wait ends; the same cases hold the oracle that the random check uses to
// the manual.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pause_fixture.h"
#include "pause_oracle.h"
#include "typed_input.h"

namespace {

using std::chrono::milliseconds;

Keystrokes after(int ms, const std::string& bytes) { return {milliseconds(ms), bytes}; }
Keystrokes afterThePrompt(int ms, const std::string& bytes) {
    return {milliseconds(ms), bytes, true};
}
// `times` writes of `bytes`, `ms` apart, as a key held down sends them.
Schedule heldDown(int times, int ms, const std::string& bytes) {
    return Schedule(static_cast<std::size_t>(times), after(ms, bytes));
}
Schedule operator+(Schedule first, const Schedule& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A moment of a run: `ms` after the write `step` of the schedule, or after
// the trace showed for step -1.
struct When {
    int step;
    int ms;
};

struct TypedCase {
    const char* name;
    std::vector<std::string> environment;
    Schedule schedule;
    When prompt;
    When end;
    friend void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }
};

bool marks(const TypedCase& c) {
    return std::find(c.environment.begin(), c.environment.end(), "TERM=xterm") !=
           c.environment.end();
}

double resolve(When when, const std::vector<Typed>& typed) {
    return (when.step < 0 ? 0 : typed.at(static_cast<std::size_t>(when.step)).at) + when.ms;
}

class TypedTest : public TypedInputTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedTest, ThePromptAndTheEndComeWhenTheCaseSays) {
    const TypedCase& c = GetParam();
    TypedRun run;
    ASSERT_NO_FATAL_FAILURE(type(c.schedule, c.environment, run));
    ASSERT_TRUE(run.promptAt) << describe(run);
    const double prompt = resolve(c.prompt, run.typed);
    EXPECT_GE(*run.promptAt, earliest(run, prompt)) << describe(run);
    EXPECT_LE(*run.promptAt, prompt + lateBy) << describe(run);
    ASSERT_TRUE(run.endAt) << describe(run);
    const double end = resolve(c.end, run.typed);
    EXPECT_GE(*run.endAt, earliest(run, end)) << describe(run);
    EXPECT_LE(*run.endAt, end + lateBy) << describe(run);
    EXPECT_TRUE(handedBackCleanly(run));
}

// The same cases, as the oracle works them out from the manual: every way
// its close calls can go lands within a close call of the case's times.
class OracleTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(OracleTest, AllowsWhatTheCaseSays) {
    const TypedCase& c = GetParam();
    std::vector<Typed> typed;
    double last = 0;
    for (const Keystrokes& keys : c.schedule) {
        last = (keys.afterPrompt ? resolve(c.prompt, typed) : last) +
               static_cast<double>(keys.gap.count());
        typed.push_back({last, keys.bytes});
    }
    const std::vector<Outcome> allowed = outcomesTheManualAllows(typed, marks(c));
    ASSERT_FALSE(allowed.empty());
    for (const Outcome& outcome : allowed) {
        EXPECT_NEAR(outcome.promptAt, resolve(c.prompt, typed), closeCall);
        EXPECT_NEAR(outcome.endAt, resolve(c.end, typed), closeCall);
    }
}

const std::vector<std::string> xterm{"TERM=xterm"};
const std::string line = pastedLine;

const std::vector<TypedCase> cases{
    // Typeahead is never the key, and its markers are not the program's:
    // it asks for marking only with the prompt.
    {"TypeaheadEndingInAStartMarker",
     xterm,
     {after(30, "\x1b[200"), afterThePrompt(100, "~"), after(400, "later")},
     {0, 100},
     {1, 100}},
    {"TypeaheadEndingInAnEsc",
     xterm,
     {after(30, "\x1b"), afterThePrompt(100, "[200~"), after(400, "later")},
     {0, 100},
     {1, 100}},
    {"TypeaheadHoldingAPasteWithNoEnd",
     xterm,
     {after(30, startMarker + line), afterThePrompt(100, "x"), after(400, "later")},
     {0, 100},
     {1, 100}},
    // A start marker that has begun (ESC[) is waited for, a second for each
    // of its bytes; an ESC alone is the Escape key.
    {"AStartMarkerSplitAfterEscBracket",
     xterm,
     {afterThePrompt(100, "x"), after(20, "\x1b["), after(300, "200~" + line + endMarker),
      after(400, "later")},
     {-1, 100},
     {2, 100}},
    {"AStartMarkerSplitBeforeItsLastTwoBytes",
     xterm,
     {afterThePrompt(100, "x"), after(20, "\x1b[20"), after(300, "0~" + line + endMarker),
      after(400, "later")},
     {-1, 100},
     {2, 100}},
    {"AStartMarkerAByteEvery300Milliseconds",
     xterm,
     {afterThePrompt(100, "x"), after(20, "\x1b"), after(50, "["), after(300, "2"), after(300, "0"),
      after(300, "0"), after(300, "~"), after(20, line + endMarker), after(400, "later")},
     {-1, 100},
     {7, 100}},
    {"AGapAfterALoneEscEndsTheWaitAsAKeyDoes",
     xterm,
     {afterThePrompt(100, "x"), after(20, "\x1b"), after(300, "[200~" + line + endMarker),
      after(400, "later")},
     {-1, 100},
     {1, 100}},
    {"AltBracketAsTheKeyWaitsASecond",
     xterm,
     {afterThePrompt(100, "\x1b["), after(1500, "later")},
     {-1, 100},
     {0, 1000}},
    // Outside a paste the 2 seconds end the drain, in a start marker too,
    // however its bytes come in reads: here a key held down, ESC[ just
    // before the limit, and after it a key and ESC[ again in one write.
    {"AStartMarkerAtTheLimitIsNotWaitedFor",
     xterm,
     Schedule{afterThePrompt(100, "x")} + heldDown(36, 50, "a") +
         Schedule{after(50, "\x1b["), after(300, "x\x1b["), after(10, "200~")} +
         heldDown(26, 100, "y") + Schedule{after(100, endMarker), after(400, "later")},
     {-1, 100},
     {0, 2000}},
    // A key held down, then a paste: the 2 seconds count from the paste's
    // end, in whichever read it came.
    {"APasteInOneReadRestartsTheLimit",
     xterm,
     Schedule{afterThePrompt(100, "x")} + heldDown(43, 30, "x") +
         Schedule{after(30, startMarker + line + endMarker)} + heldDown(100, 30, "k"),
     {-1, 100},
     {44, 2000}},
    {"AnEndMarkerInAReadOfItsOwnRestartsTheLimit",
     xterm,
     Schedule{afterThePrompt(100, "x")} + heldDown(43, 30, "x") +
         Schedule{after(30, startMarker + line), after(10, endMarker)} + heldDown(100, 30, "k"),
     {-1, 100},
     {45, 2000}},
    // Where the terminal was not asked to mark pastes, input is read as
    // from one that does not.
    {"NoMarkersFollowedForADumbTerminal",
     {"TERM=dumb"},
     {afterThePrompt(100, startMarker + line), after(400, "later")},
     {-1, 100},
     {0, 100}},
    {"NoMarkersFollowedWithNoTerm",
     {},
     {afterThePrompt(100, startMarker + line), after(400, "later")},
     {-1, 100},
     {0, 100}},
    {"MarkersFollowedWhereAskedFor",
     xterm,
     {afterThePrompt(100, startMarker + line), after(300, endMarker), after(400, "later")},
     {-1, 100},
     {1, 100}},
};

INSTANTIATE_TEST_SUITE_P(Pause, TypedTest, ::testing::ValuesIn(cases),
                         ::testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(PauseOracle, OracleTest, ::testing::ValuesIn(cases),
                         ::testing::PrintToStringParamName());

} // namespace
