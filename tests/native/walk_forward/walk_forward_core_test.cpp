/*
 * Tests the walk-forward helpers. The error function approximation and normal CDF are checked
 * against reference values. The time-series splitter is checked for its fold count and fold end
 * bounds, including configurations whose sums approach UINT64_MAX.
 */
#include "walk_forward/evaluation.hpp"
#include "walk_forward/split.hpp"

#include <gtest/gtest.h>

using namespace kelvo_walk_forward;

namespace {

TEST(WalkForwardErf, AbramowitzStegunValues) {
    // The expected value is 0.5000000005 rather than 0.5, which pins the approximation's small
    // residual at zero exactly.
    EXPECT_DOUBLE_EQ(normal_cdf(0.0), 0.5000000005);
    EXPECT_NEAR(erf_approx(0.5), 0.5204998778, 1.5e-7);
    EXPECT_NEAR(erf_approx(-1.5), -0.9661051465, 1.5e-7);
    // Exact equality requires erf_approx to be an exactly odd function.
    EXPECT_DOUBLE_EQ(erf_approx(-2.0), -erf_approx(2.0));
}

TEST(WalkForwardSplit, FoldCountFollowsTheClosedForm) {
    WalkForwardConfig c;
    c.train_size = 7;
    c.validation_size = 3;
    c.purge_gap = 2;
    c.test_size = 5;
    for (uint64_t k : {1u, 4u, 17u, 40u}) {
        c.step_size = k;
        TimeSeriesSplitter s(c);
        for (uint64_t n = 0; n < 120; ++n) {
            // The span is 7 + 3 + 2 + 5 = 17 samples per fold. For example, with n=25 and k=4 the
            // count is (25-17)/4+1 = 3.
            uint64_t span = 17;
            uint64_t expected = n < span ? 0 : (n - span) / k + 1;
            auto folds = s.split(n);
            ASSERT_EQ(folds.size(), expected) << "n=" << n << " k=" << k;
            if (!folds.empty()) EXPECT_LE(folds.back().test_end, n);
        }
    }
}

TEST(WalkForwardSplit, SumsNearTheTopOfTheRangeDoNotWrap) {
    WalkForwardConfig c;
    c.train_size = UINT64_MAX - 10;
    c.test_size = 5;
    c.step_size = 3;
    c.purge_gap = 0;
    TimeSeriesSplitter s(c);
    auto folds = s.split(UINT64_MAX);
    ASSERT_EQ(folds.size(), 2u);  // test ends UINT64_MAX-5, UINT64_MAX-2; the next would pass the top
    EXPECT_EQ(folds[1].test_end, UINT64_MAX - 2);
    // Here UINT64_MAX-10 + 20 + 5 exceeds the range, so split must detect the overflow and return
    // no folds instead of wrapping.
    c.purge_gap = 20;
    EXPECT_TRUE(TimeSeriesSplitter(c).split(UINT64_MAX).empty());
}

}  // namespace
