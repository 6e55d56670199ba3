// The paste-marker parser on its own: input in pieces, as reads return it,
// and whether it ends inside a paste. No terminal needed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paste_markers.h"
#include "paste_marks.h"

namespace {

const std::string& start = startMarker;
const std::string& end = endMarker;
const std::string esc = "\x1b";

// What the parser tells after some input.
struct Seen {
    bool inside;           // inside a paste
    bool inMarker;         // inside a start marker begun, not yet complete
    std::size_t ended = 0; // pastes ended
    bool operator==(const Seen& other) const {
        return inside == other.inside && inMarker == other.inMarker && ended == other.ended;
    }
    friend std::ostream& operator<<(std::ostream& os, const Seen& seen) {
        return os << "{inside " << seen.inside << ", in a start marker " << seen.inMarker
                  << ", ended " << seen.ended << "}";
    }
};

struct MarksCase {
    const char* name;
    std::vector<std::string> reads; // as they arrive
    Seen seen;                      // once they have
    friend void PrintTo(const MarksCase& c, std::ostream* os) { *os << c.name; }
};

Seen afterReads(const std::vector<std::string>& reads) {
    PasteMarks marks;
    for (const std::string& read : reads) {
        marks.scan(read);
    }
    return {marks.insidePaste(), marks.inStartMarker(), marks.pastesEnded()};
}

std::string joined(const std::vector<std::string>& reads) {
    std::string all;
    for (const std::string& read : reads) {
        all += read;
    }
    return all;
}

class PasteMarksTest : public ::testing::TestWithParam<MarksCase> {};

TEST_P(PasteMarksTest, TellsWhereTheInputEnds) {
    EXPECT_EQ(afterReads(GetParam().reads), GetParam().seen);
}

// A read ends anywhere, a marker's middle included: the input cut into two
// or three reads at every place, or into reads of one byte, gives what one
// read of all of it gives.
TEST_P(PasteMarksTest, AnySplitIntoReadsGivesWhatOneReadGives) {
    const std::string all = joined(GetParam().reads);
    ASSERT_EQ(afterReads({all}), GetParam().seen);
    std::vector<std::string> bytes;
    for (const char byte : all) {
        bytes.emplace_back(1, byte);
    }
    EXPECT_EQ(afterReads(bytes), GetParam().seen) << "one byte a read";
    for (std::size_t first = 0; first <= all.size(); ++first) {
        for (std::size_t second = first; second <= all.size(); ++second) {
            const std::vector<std::string> reads{
                all.substr(0, first), all.substr(first, second - first), all.substr(second)};
            EXPECT_EQ(afterReads(reads), GetParam().seen)
                << "cut after bytes " << first << " and " << second;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PasteMarks, PasteMarksTest,
    ::testing::Values(
        MarksCase{"KeysAlone", {"abc\r"}, {false, false}},
        MarksCase{"AStartMarker", {start}, {true, false}},
        MarksCase{"AWholePaste", {start + "echo hi\r" + end}, {false, false, 1}},
        MarksCase{"AStartMarkerSplitAfterItsSecondEsc", {esc + "\x1b[2", "00~"}, {true, false}},
        // An ESC alone is the Escape key; ESC[ begins a marker, until a
        // byte that does not fit ends it.
        MarksCase{"ALoneEsc", {esc}, {false, false}},
        MarksCase{"AStartMarkerBegun", {"\x1b["}, {false, true}},
        MarksCase{"AStartMarkerAllButItsLastByte", {"\x1b[200"}, {false, true}},
        MarksCase{"AnArrowKey", {"\x1b[A"}, {false, false}},
        MarksCase{"AnF9Key", {"\x1b[20~"}, {false, false}},
        MarksCase{"AltBracketHeldDown", {"\x1b[\x1b[\x1b["}, {false, true}},
        // An Escape or an arrow key typed just before a paste.
        MarksCase{"AnEscJustBeforeAStartMarker", {esc + start + "x"}, {true, false}},
        MarksCase{"AnArrowKeyJustBeforeAStartMarker", {"\x1b[A" + start + "x"}, {true, false}},
        MarksCase{"AnEscJustBeforeAnEndMarker", {start + "x" + esc + end}, {false, false, 1}},
        MarksCase{"AnEndMarkerBegun", {start + "x\x1b["}, {true, false}},
        MarksCase{"TwoPastesInOneRead", {start + "a" + end + start + "b" + end}, {false, false, 2}},
        MarksCase{
            "TwoPastesTheSecondNotYetEnded", {start + "a" + end + start + "b"}, {true, false, 1}},
        // Pastes do not nest: the first end marker ends the paste.
        MarksCase{"AStartMarkerInsideAPaste", {start + "a" + start + "b"}, {true, false}},
        MarksCase{"AStartMarkerInsideAPasteThenItsEnd",
                  {start + "a" + start + "b" + end},
                  {false, false, 1}},
        MarksCase{"AnEndMarkerWithNoStart", {end + "x"}, {false, false}},
        MarksCase{"AnEndMarkerWithNoStartThenAPaste", {end + start + "x"}, {true, false}},
        MarksCase{"ANearMissOfAStartMarker", {"\x1b[200x"}, {false, false}},
        MarksCase{"AStartMarkerWithADigitMore", {"\x1b[2000~"}, {false, false}},
        MarksCase{"ANearMissOfAnEndMarker", {start + "\x1b[201x"}, {true, false}}),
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
