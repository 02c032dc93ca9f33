/*
 * Checks the text forms of doubles. display writes plain decimal digits with no exponent. debug
 * writes the shortest digits that read back to the same value, adding ".0" to whole numbers and an
 * exponent for very large or small magnitudes. fixed writes a set number of decimals, and two
 * helpers wrap optional values and quoted strings.
 */
#include "core/text/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace kelvo_core::text;

struct FloatForms {
    double v;
    const char* display;
    const char* debug;
};

// Lets gtest name each failing row by its display text.
void PrintTo(const FloatForms& c, std::ostream* os) { *os << c.display; }

class FloatTextForms : public ::testing::TestWithParam<FloatForms> {};

TEST_P(FloatTextForms, DisplayAndDebugUseShortestRoundTripDigits) {
    const auto& c = GetParam();
    EXPECT_EQ(display(c.v), c.display);
    EXPECT_EQ(debug(c.v), c.debug);
}

// debug switches to an exponent from 1e16 upward and below 0.0001: 1e15 stays plain with ".0", and
// 0.00001 becomes 1e-5. display spells every digit, so 1e20 has 21 of them. Negative zero keeps
// its sign in both forms.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatTextForms,
    ::testing::Values(FloatForms{100.0, "100", "100.0"}, FloatForms{0.5, "0.5", "0.5"},
                      FloatForms{1e-7, "0.0000001", "1e-7"}, FloatForms{1e20, "100000000000000000000", "1e20"},
                      FloatForms{1e16, "10000000000000000", "1e16"},
                      FloatForms{1e15, "1000000000000000", "1000000000000000.0"},
                      FloatForms{1.5e-5, "0.000015", "1.5e-5"}, FloatForms{0.0001, "0.0001", "0.0001"},
                      FloatForms{0.00001, "0.00001", "1e-5"}, FloatForms{-0.0, "-0", "-0.0"},
                      FloatForms{0.0, "0", "0.0"}, FloatForms{-2.5, "-2.5", "-2.5"},
                      FloatForms{0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
                      FloatForms{-1.2345e20, "-123450000000000000000", "-1.2345e20"},
                      FloatForms{std::nan(""), "NaN", "NaN"},
                      FloatForms{std::numeric_limits<double>::infinity(), "inf", "inf"},
                      FloatForms{-std::numeric_limits<double>::infinity(), "-inf", "-inf"}));

TEST(FloatText, FixedPrintsExactlyTheRequestedDecimals) {
    EXPECT_EQ(fixed(1.0, 2), "1.00");
    EXPECT_EQ(fixed(2.0 / 3.0, 4), "0.6667");
    // Rounding -0.5 to no decimals keeps the minus sign on the zero.
    EXPECT_EQ(fixed(-0.5, 0), "-0");
    EXPECT_EQ(fixed(1e20, 1), "100000000000000000000.0");
    EXPECT_EQ(fixed(std::nan(""), 3), "NaN");
    EXPECT_EQ(fixed(-std::numeric_limits<double>::infinity(), 3), "-inf");
}

TEST(FloatText, OptionalAndQuotedForms) {
    EXPECT_EQ(debug_optional(101.0), "Some(101.0)");
    EXPECT_EQ(debug_optional(std::nullopt), "None");
    EXPECT_EQ(debug_quoted("BTC"), "\"BTC\"");
    EXPECT_EQ(debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
    // Invisible code points are escaped; visible non-ASCII text stays as it is.
    EXPECT_EQ(debug_quoted("\xc2\x85|\xc2\xad|e\xcc\x81|\xe2\x80\x8b|\xef\xbb\xbf"),
              "\"\\u{85}|\\u{ad}|e\\u{301}|\\u{200b}|\\u{feff}\"");
    EXPECT_EQ(debug_quoted("BTC/USDT é 比特币"), "\"BTC/USDT é 比特币\"");
}
