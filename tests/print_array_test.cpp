/*
 * Checks the line printArray writes to std::cout: its text, its flush, and the fill and width it
 * leaves on the stream. The fixture puts a FlushRecorder in place of std::cout's buffer before
 * each test, so a test prints a list and then compares what the recorder holds. Tables of cases
 * cover the layout and counts below one; single tests cover the stream's state, repeated calls and
 * a failed stream.
 */
#include "print_array.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// Records what the stream holds each time it is flushed.
class FlushRecorder : public std::stringbuf {
  public:
    std::vector<std::string> flushed;

  protected:
    int sync() override {
        // str() is everything written so far, not just the text since the last flush, so a second
        // line's entry holds the first line too.
        flushed.push_back(str());
        // A result of -1 would make the flush set badbit on std::cout and silence later output.
        return 0;
    }
};

// Points std::cout at a recorder for one test and puts everything back after.
class PrintArrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Setting the buffer also clears the stream's error bits, so a test starts with a good
        // stream.
        savedBuffer = std::cout.rdbuf(&recorder);
        savedFill = std::cout.fill();
    }
    void TearDown() override {
        // std::cout outlives the fixture, so it must let go of the recorder before the recorder is
        // destroyed.
        std::cout.rdbuf(savedBuffer);
        std::cout.fill(savedFill);
        std::cout.width(0);
    }

    FlushRecorder recorder;

  private:
    std::streambuf* savedBuffer = nullptr;
    char savedFill = ' ';
};

void print(const std::vector<std::int32_t>& values) {
    printArray(values.data(), static_cast<std::int32_t>(values.size()));
}

struct RowCase {
    const char* name;
    std::vector<std::int32_t> values;
    std::string expected;
    friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
};

class RowLayoutTest : public PrintArrayTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowLayoutTest, WritesOneFlushedLine) {
    print(GetParam().values);
    EXPECT_EQ(recorder.str(), GetParam().expected);
    EXPECT_EQ(recorder.flushed, std::vector<std::string>{GetParam().expected})
        << "the line must be flushed once, after its newline";
}

// Values after the first are padded on the left to two characters, so 5, 11, 7 gives "5 , 11 ,
// 7"; wider ones are not cut.
INSTANTIATE_TEST_SUITE_P(
    PrintArray, RowLayoutTest,
    ::testing::Values(
        RowCase{"OneValueHasNoSeparator", {7}, "7\n"},
        RowCase{"BuiltInList",
                {5, 11, 7, 8, 3, 1, 7, 5, 2},
                "5 , 11 ,  7 ,  8 ,  3 ,  1 ,  7 ,  5 ,  2\n"},
        RowCase{"WideFirstValueTakesNoField", {123, 4, 5}, "123 ,  4 ,  5\n"},
        RowCase{"NegativeFirstValue", {-5, 1}, "-5 ,  1\n"},
        RowCase{"TwoCharacterValuesFillTheField", {0, 10, 99, -9, -1}, "0 , 10 , 99 , -9 , -1\n"},
        RowCase{"LongerValuesAreWrittenWhole", {0, 100, -10, 12345}, "0 , 100 , -10 , 12345\n"},
        RowCase{"ThirtyTwoBitExtremes",
                {int32Min, int32Max, int32Min},
                "-2147483648 , 2147483647 , -2147483648\n"}),
    ::testing::PrintToStringParamName());

class CountBelowOneTest : public PrintArrayTest,
                          public ::testing::WithParamInterface<std::int32_t> {};

// A null list proves that no value is read.
TEST_P(CountBelowOneTest, ReadsNothingAndWritesNothing) {
    printArray(nullptr, GetParam());
    EXPECT_EQ(recorder.str(), "");
    EXPECT_TRUE(recorder.flushed.empty());
}

INSTANTIATE_TEST_SUITE_P(PrintArray, CountBelowOneTest, ::testing::Values(0, -1, int32Min));

TEST_F(PrintArrayTest, LeavesBlankFillAndNoWidthEvenAfterCallerSetAnotherFill) {
    // If this fill were used for the padding, the line would read "1 , *2 , *3".
    std::cout.fill('*');
    print({1, 2, 3});
    EXPECT_EQ(recorder.str(), "1 ,  2 ,  3\n");
    EXPECT_EQ(std::cout.fill(), ' ');
    EXPECT_EQ(std::cout.width(), 0);

    // A width lasts until the next formatted output, so a leftover width of 2 would show here as "
    // 4".
    std::cout << 4;
    EXPECT_EQ(recorder.str(), "1 ,  2 ,  3\n4") << "a width was left set on the stream";
}

TEST_F(PrintArrayTest, EachCallEndsAndFlushesItsOwnLine) {
    print({1, 2});
    print({3});
    EXPECT_EQ(recorder.flushed, (std::vector<std::string>{"1 ,  2\n", "1 ,  2\n3\n"}));
}

TEST_F(PrintArrayTest, FailedStreamStaysSilentAndCallReturns) {
    std::cout.setstate(std::ios::badbit);
    print({1, 2});
    std::cout.clear();
    EXPECT_EQ(recorder.str(), "");
}

} // namespace
