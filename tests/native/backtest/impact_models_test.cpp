// The built-in impact models: depth from the side the taker trades against, the linear and power laws, and the
// parameter checks of create_model.
#include "backtest/impact/models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace kelvo_backtest::impact;
using kelvo_core::OrderBookSnapshot;
using kelvo_core::Price;
using kelvo_core::Side;

// Ask quantities 5, 5 and 10 give a depth of 10 when a model reads two levels and 20 when it reads
// three. The single bid of 1 is the whole buy side.
OrderBookSnapshot book_with_asks_5_5_10() {
    OrderBookSnapshot b;
    b.asks = {{Price(100), 5.0}, {Price(101), 5.0}, {Price(102), 10.0}};
    b.bids = {{Price(99), 1.0}};
    return b;
}

TEST(ImpactModels, LinearUsesTheBestLevelsOfTheAskSideForABuy) {
    auto m = create_model(LinearConfig{0.1, 2, 0.7});
    ASSERT_TRUE(m);
    auto r = m.model->compute_impact(Side::Buy, book_with_asks_5_5_10(), 10.0);
    // The depth of two ask levels is 5 + 5 = 10, so a buy of 10 gives 10 / 10 × 0.1 = 0.1. The
    // ratio 0.7 of that is the instantaneous part.
    EXPECT_DOUBLE_EQ(r.instantaneous, (10.0 / 10.0) * 0.1 * 0.7);
    // The permanent part takes the remaining 0.3, so the two parts sum to 0.1.
    EXPECT_DOUBLE_EQ(r.permanent, (10.0 / 10.0) * 0.1 * (1.0 - 0.7));
}

TEST(ImpactModels, PowerLawSquareRoot) {
    auto m = create_model(PowerLawConfig{0.1, 0.5, 2, 0.7});
    ASSERT_TRUE(m);
    auto r = m.model->compute_impact(Side::Buy, book_with_asks_5_5_10(), 40.0);
    // 0.1 × (40 / 10)^0.5 = 0.2, which the ratio splits into 0.14 instantaneous and 0.06
    // permanent.
    EXPECT_NEAR(r.instantaneous, 0.14, 1e-12);
    EXPECT_NEAR(r.permanent, 0.06, 1e-12);
}

TEST(ImpactModels, SellReadsBidsAndDegenerateBooksGiveZero) {
    auto m = create_model(LinearConfig{0.1, 10, 0.5});
    OrderBookSnapshot b = book_with_asks_5_5_10();
    EXPECT_DOUBLE_EQ(m.model->compute_impact(Side::Sell, b, 1.0).instantaneous, 0.05);  // D = 1 (one bid)
    // With no asks, a buy has no depth to divide by, and both parts come out zero.
    b.asks.clear();
    auto r = m.model->compute_impact(Side::Buy, b, 10.0);
    EXPECT_EQ(r.instantaneous, 0.0);
    EXPECT_EQ(r.permanent, 0.0);
    // A configured depth of 0 reads no levels, which also yields zero impact.
    auto zero_depth = create_model(LinearConfig{0.1, 0, 0.5});
    EXPECT_EQ(zero_depth.model->compute_impact(Side::Buy, book_with_asks_5_5_10(), 10.0).permanent, 0.0);
    OrderBookSnapshot empty_levels;
    // Levels with zero or negative quantity add no depth, so this book counts as empty.
    empty_levels.asks = {{Price(100), 0.0}, {Price(101), -1.0}};
    EXPECT_EQ(m.model->compute_impact(Side::Buy, empty_levels, 10.0).instantaneous, 0.0);
}

TEST(ImpactModels, NamesAndParameterTexts) {
    auto lin = create_model(LinearConfig{0.1, 5, 1.0});
    EXPECT_EQ(lin.model->name(), "LinearImpact");
    // Parameters print in shortest form, so 1.0 shows as "1".
    EXPECT_EQ(lin.model->params(), "coefficient=0.1, depth=5, inst_ratio=1");
    auto pl = create_model(PowerLawConfig{2.0, 0.5, 3, 0.25});
    EXPECT_EQ(pl.model->name(), "PowerLawImpact");
    EXPECT_EQ(pl.model->params(), "coefficient=2, exponent=0.5, depth=3, inst_ratio=0.25");
}

// An infinite coefficient passes while a negative one fails. Exponents 0 and 2.5 are refused while
// 2 passes. A ratio of 1 passes and 1.2 does not. NaN fails each check.
TEST(ImpactModels, CreateModelRefusesOutOfRangeParametersInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ImpactModelConfig config;
        const char* refusal;  // null: accepted
    } cases[] = {
        {LinearConfig{-0.01, 10, 0.7}, kNegativeCoefficient},
        {LinearConfig{nan, 10, 0.7}, kNegativeCoefficient},
        {LinearConfig{-1.0, 10, 1.2}, kNegativeCoefficient},  // the coefficient is checked first
        {LinearConfig{0.1, 10, 1.2}, kRatioRange},
        {LinearConfig{0.1, 10, nan}, kRatioRange},
        {LinearConfig{std::numeric_limits<double>::infinity(), 0, 0.0}, nullptr},
        {PowerLawConfig{0.1, 0.0, 10, 0.7}, kExponentRange},
        {PowerLawConfig{0.1, 2.5, 10, 0.7}, kExponentRange},
        {PowerLawConfig{0.1, nan, 10, 1.5}, kExponentRange},  // the exponent before the ratio
        {PowerLawConfig{0.1, 2.0, 10, 1.0}, nullptr},
    };
    for (const Case& c : cases) {
        auto r = create_model(c.config);
        if (c.refusal) {
            EXPECT_FALSE(r);
            EXPECT_EQ(r.refusal, c.refusal);
        } else {
            // On an unexpected refusal, the refusal text is printed.
            EXPECT_TRUE(r) << r.refusal;
        }
    }
}

}  // namespace
