// Random input typed at the built-in "pause", judged by the oracle written
// from doc/pause_rules.md (random_schedule.h says what is drawn). Each
// seed gives one schedule; a failure names its seed, which replays it:
//   SELECTION_SORT_SEEDS=17 build/tests/selection-sort-tests
//       --gtest_filter='Pause/RandomInputTest.*'
// SELECTION_SORT_SEEDS takes a seed or a range (100-400); by default the
// suite types seeds 1 to 8.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pause_fixture.h"
#include "random_schedule.h"
#include "typed_input.h"

namespace {

// Longer waits would make the check slow; the simulation draws those too.
constexpr double longestWait = 8000;

class RandomInputTest : public TypedInputTest,
                        public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(RandomInputTest, WhatHappensIsWhatTheManualSays) {
    const std::uint32_t seed = GetParam();
    Dice dice(seed);
    const RandomRun random = randomRun(dice, longestWait);
    const std::string replay = "seed " + std::to_string(seed) +
                               " (replay: SELECTION_SORT_SEEDS=" + std::to_string(seed) +
                               " build/tests/selection-sort-tests"
                               " --gtest_filter='Pause/RandomInputTest.*')\n" +
                               (random.environment.empty() ? "no TERM" : random.environment[0]) +
                               ", the schedule:\n" + describe(random.schedule);
    TypedRun run;
    ASSERT_NO_FATAL_FAILURE(type(random.schedule, random.environment, run)) << replay;
    EXPECT_TRUE(asTheManualAllows(run, random.marking)) << replay;
    EXPECT_TRUE(handedBackCleanly(run)) << replay;
}

std::string seedName(const ::testing::TestParamInfo<std::uint32_t>& seed) {
    return "Seed" + std::to_string(seed.param);
}

INSTANTIATE_TEST_SUITE_P(Pause, RandomInputTest, ::testing::ValuesIn(seeds("1-8")), seedName);

} // namespace
