// The shared position-accounting step, over floats (backtest) and exact decimals (order-management ledger).
#include "core/portfolio/accounting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace kelvo_core;

namespace {

// One row: the starting position and average, a signed fill and its price, then the expected
// effect and the resulting quantity, average, closed size and gain.
struct FloatCase {
    const char* name;
    double quantity, avg, signed_qty, price;
    FillEffect effect;
    double next_quantity, next_avg, closed, gain;
};

class FloatStep : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatStep, Table) {
    const FloatCase& c = GetParam();
    const double size = std::fabs(c.signed_qty);
    // Prior realized is 5.0 in every row and the notional is price × |fill|, so realized must come
    // back as 5 + gain.
    auto r = position_step<FloatAccounting>(c.quantity, c.avg, 5.0, c.signed_qty, size, c.price, c.price * size);
    EXPECT_EQ(r.effect, c.effect) << c.name;
    EXPECT_EQ(r.quantity, c.next_quantity) << c.name;
    EXPECT_EQ(r.avg_price, c.next_avg) << c.name;
    EXPECT_EQ(r.closed, c.closed) << c.name;
    EXPECT_EQ(r.gain, c.gain) << c.name;
    EXPECT_EQ(r.realized, 5.0 + c.gain) << c.name;
    EXPECT_EQ(r.overflow, nullptr) << c.name;
}

// Add: (2·10 + 2·20)/4 = 15. Reduce long: (12 − 10)·1 = 2. Reduce short: (10 − 8)·1 = 2. A fill
// within 1e-12 of the position closes all of it, so closed is 1 and the gain (11 − 10)·1 = 1.
// Flip: closing 1 at 9 loses 1, and the remaining −2 opens at 9.
INSTANTIATE_TEST_SUITE_P(Accounting, FloatStep, ::testing::Values(
    FloatCase{"open long", 0, 0, 2, 10, FillEffect::Open, 2, 10, 0, 0},
    FloatCase{"open short", 0, 0, -3, 7, FillEffect::Open, -3, 7, 0, 0},
    FloatCase{"add weights the entry", 2, 10, 2, 20, FillEffect::Add, 4, 15, 0, 0},
    FloatCase{"reduce long keeps the entry", 4, 10, -1, 12, FillEffect::Reduce, 3, 10, 1, 2},
    FloatCase{"reduce short gains on a fall", -4, 10, 1, 8, FillEffect::Reduce, -3, 10, 1, 2},
    FloatCase{"close within the tolerance settles to zero", 1, 10, -(1 - 1e-12), 11, FillEffect::Close, 0, 0, 1, 1},
    FloatCase{"flip opens the rest at the fill price", 1, 10, -3, 9, FillEffect::Flip, -2, 9, 1, -1},
    FloatCase{"zero fill on a flat position", 0, 0, 0, 10, FillEffect::None, 0, 0, 0, 0}));

TEST(Accounting, FloatNanFillChangesNothing) {
    const double nan = std::nan("");
    auto r = position_step<FloatAccounting>(2.0, 10.0, 0.0, nan, nan, 10.0, nan);
    EXPECT_EQ(r.effect, FillEffect::Add);  // same sign bit: NaN propagates into the average as plain float maths
    auto flat = position_step<FloatAccounting>(0.0, 0.0, 0.0, -nan, nan, 10.0, nan);
    EXPECT_EQ(flat.effect, FillEffect::Open);
    // A positive-sign NaN against a short is neither a reduce nor a flip, so quantity and realized
    // stay as given.
    auto opposite = position_step<FloatAccounting>(-2.0, 10.0, 1.0, nan, nan, 10.0, nan);
    EXPECT_EQ(opposite.effect, FillEffect::None);
    EXPECT_EQ(opposite.quantity, -2.0);
    EXPECT_EQ(opposite.realized, 1.0);
}

// Dereferences the parse result unchecked, so every text in the tables must be a valid plain
// decimal.
Decimal dec(const char* text) { return *parse_decimal_plain(text).value; }

struct DecimalCase {
    const char* name;
    const char *quantity, *avg, *signed_qty, *price;
    FillEffect effect;
    const char *next_quantity, *next_avg, *realized;  // exact texts: the scale is part of the result
};

class DecimalStep : public ::testing::TestWithParam<DecimalCase> {};

// Prior realized is "1.0", and results are compared as text, so scale shows: an open or add
// returns realized "1.0", not "1".
TEST_P(DecimalStep, Table) {
    const DecimalCase& c = GetParam();
    const Decimal q = dec(c.signed_qty), price = dec(c.price);
    auto r = position_step<DecimalAccounting>(dec(c.quantity), dec(c.avg), dec("1.0"), q, q.abs(), price,
                                              *checked_mul(price, q.abs()));
    EXPECT_EQ(r.effect, c.effect) << c.name;
    EXPECT_EQ(r.overflow, nullptr) << c.name;
    EXPECT_EQ(r.quantity.to_string(), c.next_quantity) << c.name;
    EXPECT_EQ(r.avg_price.to_string(), c.next_avg) << c.name;
    EXPECT_EQ(r.realized.to_string(), c.realized) << c.name;
}

// Open: 4.5/3 = 1.5. Add: (20 + 13)/3 = 11. Repeating: 5/3 to 28 places. Reduce short: 1 + 2 =
// 3.0. Close: the 2.00 fill gives gain 2.00, quantity 0.00 and realized 3.00. Flip: 1 − 1 = 0.0.
INSTANTIATE_TEST_SUITE_P(Accounting, DecimalStep, ::testing::Values(
    DecimalCase{"open averages notional over quantity", "0", "0", "3", "1.5", FillEffect::Open, "3", "1.5", "1.0"},
    DecimalCase{"add", "2", "10", "1", "13", FillEffect::Add, "3", "11", "1.0"},
    DecimalCase{"add with a repeating average", "1", "1", "2", "2", FillEffect::Add, "3",
                "1.6666666666666666666666666667", "1.0"},
    DecimalCase{"reduce short", "-4", "10", "1", "8", FillEffect::Reduce, "-3", "10", "3.0"},
    DecimalCase{"close keeps the fill's scale", "2", "10", "-2.00", "11", FillEffect::Close, "0.00", "0", "3.00"},
    DecimalCase{"flip", "1", "10", "-3", "9", FillEffect::Flip, "-2", "9", "0.0"}));

// Doubling the big quantity overflows, and the step reports "position quantity" while returning
// the quantity unchanged, scale included. In the second step, closing 1 at price big on top of
// realized big overflows the pnl, which is likewise returned unchanged.
TEST(Accounting, DecimalOverflowNamesWhatOverflowedAndKeepsThePosition) {
    const Decimal big = dec("70000000000000000000000000000");  // near the 96-bit mantissa limit
    auto r = position_step<DecimalAccounting>(big, dec("1"), Decimal(), big, big, dec("1"), big);
    EXPECT_STREQ(r.overflow, "position quantity");
    EXPECT_TRUE(r.quantity.identical(big));
    auto pnl = position_step<DecimalAccounting>(dec("1"), dec("1"), big, dec("-1"), dec("1"), big, big);
    EXPECT_STREQ(pnl.overflow, "realized pnl");
    EXPECT_TRUE(pnl.realized.identical(big));
}

}  // namespace
