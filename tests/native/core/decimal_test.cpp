/*
 * Checks the decimal type against fixed expectations: arithmetic rows from an included table,
 * scale rules around zero operands, comparison across scales, and parsing of plain and scientific
 * text. Every operand is built by parsing text through D, so a bad operand shows as a test failure
 * and the run goes on. Results are compared as to_string text, so the scale of each result is part
 * of what is checked.
 */
#include "core/decimal/decimal.hpp"

#include <gtest/gtest.h>

#include <string>

using kelvo_core::Decimal;
using kelvo_core::parse_decimal;

namespace {

// Records a non-fatal failure carrying the parser's error, then returns a default Decimal so the
// remaining rows still run.
Decimal D(const char* text) {
    auto p = parse_decimal(text);
    EXPECT_TRUE(p) << text << ": " << p.error;
    return p.value.value_or(Decimal());
}

struct Vector {
    const char* op;
    const char* a;
    const char* b;
    const char* expected;  // "overflow" when the result leaves the range
};

const Vector kVectors[] = {
#include "decimal_vectors.inc"
};

}  // namespace

TEST(Decimal, ArithmeticMatchesTheOracleIncludingRoundingAndOverflow) {
    for (const Vector& v : kVectors) {
        Decimal a = D(v.a), b = D(v.b);
        std::string op = v.op;
        // Only "add", "sub" and "mul" are matched by name; any other op text runs as division.
        std::optional<Decimal> r = op == "add"   ? kelvo_core::checked_add(a, b)
                                   : op == "sub" ? kelvo_core::checked_sub(a, b)
                                   : op == "mul" ? kelvo_core::checked_mul(a, b)
                                                 : kelvo_core::checked_div(a, b);
        // An empty result becomes the same word the table uses, so a refused operation compares
        // like any other result.
        std::string got = r ? r->to_string() : "overflow";
        EXPECT_EQ(got, v.expected) << v.a << " " << v.op << " " << v.b;
    }
}

// 0.000 plus 2.50 gives 2.50, not 2.500, so a zero operand takes the other operand's scale. A zero
// product or quotient prints as a bare 0 with scale zero.
TEST(Decimal, ZeroOperandsKeepTheOtherOperandOrGiveScaleZero) {
    EXPECT_EQ(kelvo_core::checked_add(D("0.000"), D("2.50"))->to_string(), "2.50");
    EXPECT_EQ(kelvo_core::checked_sub(D("0"), D("2.50"))->to_string(), "-2.50");
    EXPECT_EQ(kelvo_core::checked_sub(D("2.50"), D("0.0000"))->to_string(), "2.50");
    EXPECT_EQ(kelvo_core::checked_mul(D("0.0"), D("5.5"))->to_string(), "0");
    EXPECT_EQ(kelvo_core::checked_div(D("0.00"), D("3"))->to_string(), "0");
    EXPECT_FALSE(kelvo_core::checked_div(D("1"), D("0.00")).has_value());
    // A zero result is positive.
    EXPECT_EQ(kelvo_core::checked_sub(D("-1.5"), D("-1.5"))->to_string(), "0.0");
}

// Equality and ordering ignore scale and the sign of zero.
TEST(Decimal, ComparesByValueRegardlessOfScale) {
    EXPECT_EQ(D("1.0"), D("1.00"));
    EXPECT_LT(D("-2"), D("-1.999"));
    EXPECT_GT(D("0.0000000000000000000000000001"), D("0"));
    EXPECT_EQ(D("-0"), D("0.000"));
    EXPECT_LT(D("7922816251426433759354395033.5"), D("79228162514264337593543950335"));
}

TEST(Decimal, ParsesPlainAndScientificTexts) {
    struct Case {
        const char* text;
        const char* expected;  // the decimal's text, or the parser's error text
    };
    // A case holds text of either kind, so one loop checks both. A fraction is rounded to 28
    // places, and a final 5 goes to the even neighbour: ...05 drops to 0, while ...15 rises to
    // ...2. The largest integer accepted is 79228162514264337593543950335.
    // 7922816251426433759354395033.59 rounds to ...033.6, whose digits are one past that value, so
    // it is refused.
    const Case cases[] = {
        {"1.50", "1.50"},
        {"-0.5", "-0.5"},
        {"+7", "7"},
        {"1_000.5", "1000.5"},
        {".5", "0.5"},
        {"1.", "1"},
        {"-0.00", "0.00"},
        {"999999999999999999", "999999999999999999"},
        {"-12345678.9012345678", "-12345678.9012345678"},
        {"1234567890.123456789", "1234567890.123456789"},
        {"0.0000000000000000001", "0.0000000000000000001"},
        {".", "Invalid decimal: no digits found"},
        {"1..", "Invalid decimal: two decimal points"},
        {"12a", "Invalid decimal: unknown character"},
        {"1e-07", "0.0000001"},
        {"1E+5", "100000"},
        {"1.5e2", "150"},
        {"1.25e1", "12.5"},
        {"2.5E-30", "0.0000000000000000000000000000"},
        {"0.12345678901234567890123456789", "0.1234567890123456789012345679"},
        {"0.00000000000000000000000000005", "0.0000000000000000000000000000"},
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"", "Invalid decimal: empty"},
        {"abc", "Invalid decimal: unknown character"},
        {"1.2.3", "Invalid decimal: two decimal points"},
        {"-", "Invalid decimal: no digits found"},
        {"_1", "Invalid decimal: must start lead with a number"},
        {"79228162514264337593543950336", "Invalid decimal: overflow from too many digits"},
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"7922816251426433759354395033.59", "Invalid decimal: overflow from mantissa after rounding"},
        {"1e29", "Number exceeds maximum value that can be represented."},
        {"-1e29", "Number less than minimum value that can be represented."},
        {"1e", "Invalid decimal: no digits found"},
        {"True", "Invalid decimal: unknown character"},
    };
    for (const Case& c : cases) {
        auto p = parse_decimal(c.text);
        // On success the decimal's text is compared, and on failure the error text, so valid and
        // invalid inputs share one expected column.
        EXPECT_EQ(p ? p.value->to_string() : std::string(p.error), c.expected) << c.text;
    }
}
