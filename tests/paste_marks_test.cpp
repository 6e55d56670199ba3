// The paste-marker parser on its own: input in pieces, as reads return it,
// and whether it ends inside a paste. No terminal needed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paste_marks.h"

namespace {

const std::string start = "\x1b[200~";
const std::string end = "\x1b[201~";
const std::string esc = "\x1b";

struct MarksCase {
    const char* name;
    std::vector<std::string> reads; // as they arrive
    bool inside;                    // whether they end inside a paste
    friend void PrintTo(const MarksCase& c, std::ostream* os) { *os << c.name; }
};

bool endsInside(const std::vector<std::string>& reads) {
    PasteMarks marks;
    for (const std::string& read : reads) {
        marks.scan(read);
    }
    return marks.insidePaste();
}

std::string joined(const std::vector<std::string>& reads) {
    std::string all;
    for (const std::string& read : reads) {
        all += read;
    }
    return all;
}

class PasteMarksTest : public ::testing::TestWithParam<MarksCase> {};

TEST_P(PasteMarksTest, EndsInsideAPasteOrNot) {
    EXPECT_EQ(endsInside(GetParam().reads), GetParam().inside);
}

// A read ends anywhere, a marker's middle included: the input cut into two
// or three reads at every place, or into reads of one byte, gives what one
// read of all of it gives.
TEST_P(PasteMarksTest, AnySplitIntoReadsGivesWhatOneReadGives) {
    const std::string all = joined(GetParam().reads);
    ASSERT_EQ(endsInside({all}), GetParam().inside);
    std::vector<std::string> bytes;
    for (const char byte : all) {
        bytes.emplace_back(1, byte);
    }
    EXPECT_EQ(endsInside(bytes), GetParam().inside) << "one byte a read";
    for (std::size_t first = 0; first <= all.size(); ++first) {
        for (std::size_t second = first; second <= all.size(); ++second) {
            const std::vector<std::string> reads{
                all.substr(0, first), all.substr(first, second - first), all.substr(second)};
            EXPECT_EQ(endsInside(reads), GetParam().inside)
                << "cut after bytes " << first << " and " << second;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PasteMarks, PasteMarksTest,
    ::testing::Values(
        MarksCase{"KeysAlone", {"abc\r"}, false}, MarksCase{"AStartMarker", {start}, true},
        MarksCase{"AWholePaste", {start + "echo hi\r" + end}, false},
        MarksCase{"AStartMarkerSplitAfterItsSecondEsc", {esc + "\x1b[2", "00~"}, true},
        // An Escape or an arrow key typed just before a paste.
        MarksCase{"AnEscJustBeforeAStartMarker", {esc + start + "x"}, true},
        MarksCase{"AnArrowKeyJustBeforeAStartMarker", {"\x1b[A" + start + "x"}, true},
        MarksCase{"AnEscJustBeforeAnEndMarker", {start + "x" + esc + end}, false},
        MarksCase{"TwoPastesInOneRead", {start + "a" + end + start + "b" + end}, false},
        MarksCase{"TwoPastesTheSecondNotYetEnded", {start + "a" + end + start + "b"}, true},
        // Pastes do not nest: the first end marker ends the paste.
        MarksCase{"AStartMarkerInsideAPaste", {start + "a" + start + "b"}, true},
        MarksCase{"AStartMarkerInsideAPasteThenItsEnd", {start + "a" + start + "b" + end}, false},
        MarksCase{"AnEndMarkerWithNoStart", {end + "x"}, false},
        MarksCase{"AnEndMarkerWithNoStartThenAPaste", {end + start + "x"}, true},
        MarksCase{"ANearMissOfAStartMarker", {"\x1b[200x"}, false},
        MarksCase{"AStartMarkerWithADigitMore", {"\x1b[2000~"}, false},
        MarksCase{"ANearMissOfAnEndMarker", {start + "\x1b[201x"}, true}),
    ::testing::PrintToStringParamName());

struct StopCase {
    const char* name;
    std::string before;    // read before the stop
    bool endMayBeLost;     // once stopped
    std::string after;     // read after it
    bool inside;           // at the end
    bool endStillLostThen; // at the end
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class PasteMarksStopTest : public ::testing::TestWithParam<StopCase> {};

// A stop inside a paste leaves it open, but with its end marker perhaps
// gone; the input was discarded on both sides of the stop, so a marker
// begun before it is not finished after it.
TEST_P(PasteMarksStopTest, AStopKeepsThePasteButNotAHalfReadMarker) {
    PasteMarks marks;
    marks.scan(GetParam().before);
    marks.stopped();
    EXPECT_EQ(marks.endMayBeLost(), GetParam().endMayBeLost);
    marks.scan(GetParam().after);
    EXPECT_EQ(marks.insidePaste(), GetParam().inside);
    EXPECT_EQ(marks.endMayBeLost(), GetParam().endStillLostThen);
}

INSTANTIATE_TEST_SUITE_P(
    PasteMarks, PasteMarksStopTest,
    ::testing::Values(
        StopCase{"OutsideAPaste", "abc", false, "def", false, false},
        StopCase{"InsideAPaste", start + "abc", true, "def", true, true},
        StopCase{"InsideAPasteThenItsEnd", start + "abc", true, "def" + end, false, false},
        StopCase{"InsideAPasteThenANewOne", start + "a" + end, false, start + "b", true, false},
        StopCase{"InTheMiddleOfAnEndMarker", start + "a\x1b[20", true, "1~", true, true},
        StopCase{"InTheMiddleOfAStartMarker", "\x1b[20", false, "0~", false, false}),
    ::testing::PrintToStringParamName());

} // namespace
