/*
 * Tables of inputs and expected results fix how amounts are rounded, grouped with commas and given
 * a sign, prefix and decimals. The checks go from the plain steps (round, comma_value) to
 * format_num, whose expected texts show rounding and grouping combined. The last tests cover input
 * that is not finite and whole numbers too large for careless arithmetic.
 */
#include "app/format_num.h"

#include <gtest/gtest.h>

#include <cmath>

using app::comma_value;
using app::format_num;

// A half goes up on the number line, not away from zero: 2.5 gives 3 but -2.5 gives -2, and
// -1234.565 at two places gives -1234.56.
TEST(Round, HalvesGoTowardsPositiveInfinity) {
    struct Case {
        double x;
        int places;
        double want;
    } cases[] = {
        {2.5, 0, 3},     {-2.5, 0, -2},          {-2.6, 0, -3},
        {2.4999, 0, 2},  {1234.567, 2, 1234.57}, {-1234.565, 2, -1234.56},
        {0.07, 2, 0.07}, {999.5, 0, 1000},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(app::round(c.x, c.places), c.want) << c.x << " " << c.places;
}

// Digits after the point stay ungrouped, the sign does not count as a digit (-100 gets no comma),
// and empty or non-numeric text comes back unchanged.
TEST(CommaValue, GroupsOnlyTheLeadingDigits) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"1234567", "1,234,567"},
        {"-1234567", "-1,234,567"},
        {"1234.5678", "1,234.5678"},
        {"999", "999"},
        {"1000", "1,000"},
        {"-100", "-100"},
        {"", ""},
        {"abc", "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(comma_value(c.in), c.want) << c.in;
    EXPECT_EQ(comma_value(1234567.0), "1,234,567");
    EXPECT_EQ(comma_value(1234.5), "1,234.5");
}

// Rounding has to come before grouping, or 999.5 would miss the comma in 1,000. A minus goes
// before the prefix, as in -$1,234.57, while "()" wraps the amount instead.
TEST(FormatNum, Cases) {
    struct Case {
        double a;
        int d;
        const char* prefix;
        const char* neg;
        const char* want;
    } cases[] = {
        {1234567.891, 0, "", "-", "1,234,568"},
        {12345, 0, "", "-", "12,345"},
        {999.5, 0, "", "-", "1,000"},
        {0, 0, "", "-", "0"},
        {2.5, 0, "", "-", "3"},
        {-2.5, 0, "", "-", "-2"},
        {-999.6, 0, "", "-", "-1,000"},
        {-0.4, 0, "", "-", "-0"}, // the sign follows the amount
        {1234.5, 2, "", "-", "1,234.50"},
        {0.07, 2, "", "-", "0.07"},
        {5, 1, "", "-", "5.0"},
        {-1234, 0, "", "()", "(1,234)"},
        {-1234.567, 2, "$", "-", "-$1,234.57"},
        {0.999, 2, "", "-", "1.00"},
        {0.00001, 5, "", "-", "0.00001"},
        {3000, 0, "", "-", "3,000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_num(c.a, c.d, c.prefix, c.neg), c.want) << c.a << " d=" << c.d;
    EXPECT_EQ(format_num(1234.5), "1,234.50"); // default of two decimals
}

TEST(FormatNum, NotANumberShowsZero) {
    EXPECT_EQ(format_num(std::nan(""), 0), "0");
    EXPECT_EQ(format_num(INFINITY, 0), "0");
}

// Counts and points past 10^15 are written digit by digit, never in exponent form, and a whole
// number stays itself (adding the half once rounded 2^52 + 1 up to 2^52 + 2).
TEST(FormatNum, WholeNumbersOfAnySizeAreWrittenInFull) {
    // 9007199254740993 is 2^53 + 1, which a 64-bit double cannot hold, so that row needs the L
    // suffix and an app::Number with more precision.
    struct Case {
        app::Number a;
        const char* want;
    } cases[] = {
        {1e15L, "1,000,000,000,000,000"},
        {-1e15L, "-1,000,000,000,000,000"},
        {1234567890123456.0L, "1,234,567,890,123,456"},
        {4503599627370497.0L, "4,503,599,627,370,497"},
        {9007199254740993.0L, "9,007,199,254,740,993"},
        {12345678901234567890.0L, "12,345,678,901,234,567,890"},
        {1e20L, "100,000,000,000,000,000,000"},
        {1e15L + 0.5L, "1,000,000,000,000,001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_num(c.a, 0), c.want) << c.want;
    EXPECT_EQ(comma_value(1e15), "1,000,000,000,000,000");
    EXPECT_EQ(app::numberText(1.5e15), "1500000000000000");
    EXPECT_EQ(app::numberText(-2.5), "-2.5");
}
