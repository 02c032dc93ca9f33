/*
 * Tests the Kernel SHAP building blocks: the ChaCha12 generator, coalition enumeration or sampling
 * for M features under a budget, the kernel weights, and the pivoting linear solver with its
 * singular fallback. They also cover background validation and a full run on a linear model whose
 * exact Shapley values are known in closed form. Linear counts its predict calls, so a test can
 * confirm one model call per coalition and none on a rejected input. A log sink is installed
 * around the solver call to capture its single debug event.
 */
#include "core/log/log.hpp"
#include "explain/chacha.hpp"
#include "explain/shap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace kelvo_explain;
using namespace kelvo_explain::shap;

namespace {

// Predicts 0.5 + w·x. With background means as the reference, feature j's exact Shapley value is
// w_j × (x_j − mean_j).
struct Linear final : traits::ModelPredictor {
    std::vector<double> w;
    int calls = 0;
    std::vector<double> predict(const std::vector<double>& x) override {
        ++calls;
        double s = 0.5;
        for (size_t j = 0; j < x.size(); ++j) s += w[j] * x[j];
        return {s};
    }
};

// Collects the coalition bitmasks in the order for_each_coalition visits them.
std::vector<uint64_t> coalitions(size_t m, uint64_t n) {
    std::vector<uint64_t> out;
    for_each_coalition(m, n, [&](uint64_t c) { out.push_back(c); });
    return out;
}

}  // namespace

TEST(ExplainChaCha12, KnownAnswerForZeroKeyAndNonce) {
    ChaCha12 rng(std::array<uint8_t, 32>{});
    EXPECT_EQ(rng.next_u32(), 0x6a9af49bu);
    // A 64-bit draw takes the next two words, the first as the low half; the 64-bit counter carries on into the
    // following blocks.
    ChaCha12 a(std::array<uint8_t, 32>{}), b(std::array<uint8_t, 32>{});
    a.next_u32();
    // The first draw into lo only moves b one word ahead, matching a's discarded draw. lo and hi
    // are then taken fresh.
    uint64_t lo = b.next_u32(), hi;
    lo = b.next_u32();
    hi = b.next_u32();
    EXPECT_EQ(a.next_u64(), lo | (hi << 32));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a.next_u32(), b.next_u32());
}

TEST(ExplainChaCha12, BoundedDrawsStayInRange) {
    ChaCha12 rng(std::array<uint8_t, 32>{1, 2, 3});
    // Every draw must lie in [0, r) for bounds from 1 up to 2^63, including values just past 2^31
    // and 2^32.
    for (uint64_t r : {uint64_t{1}, uint64_t{2}, uint64_t{7}, uint64_t{1} << 31, (uint64_t{1} << 32) + 5,
                       uint64_t{1} << 63}) {
        for (int i = 0; i < 200; ++i) EXPECT_LT(rng.below(r), r);
    }
    EXPECT_EQ(rng.below(1), 0u);
}

TEST(ExplainCoalitions, EnumeratesInOrderWhenTheBudgetCoversAll) {
    // When the budget covers all 2^M masks, the order is the empty mask, the full mask, then 1 up
    // to 2^M − 2 in ascending order.
    EXPECT_EQ(coalitions(3, 8), (std::vector<uint64_t>{0, 7, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(coalitions(1, 2), (std::vector<uint64_t>{0, 1}));
}

TEST(ExplainCoalitions, SamplesWithoutReplacementWithinTheBudget) {
    for (size_t m : {4u, 10u, 40u, 63u}) {
        // A budget of 12 is below 2^M for every M tried. The empty and full masks still come
        // first, followed by 10 to 12 other masks.
        auto c = coalitions(m, 12);
        uint64_t all = m == 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
        ASSERT_GE(c.size(), 12u);
        ASSERT_LE(c.size(), 14u);
        EXPECT_EQ(c[0], 0u);
        EXPECT_EQ(c[1], all);
        std::set<uint64_t> seen(c.begin() + 2, c.end());
        // The sampled masks are distinct from one another, which makes this sampling without
        // replacement.
        EXPECT_EQ(seen.size(), c.size() - 2) << m;
        for (auto it = c.begin() + 2; it != c.end(); ++it) {
            EXPECT_NE(*it, 0u);
            EXPECT_NE(*it, all);
            EXPECT_LE(*it, all);
        }
        EXPECT_EQ(coalitions(m, 12), c);  // same seed every time
    }
}

TEST(ExplainCoalitions, ASampledWalkThatMeetsTheEdgesDoesNotReplaceThem) {
    // With M = 2 (T = 4) and a budget of 3 the walk covers positions 3, 2, 1 of the shuffled table: whatever lands
    // there, the values 0 and 3 are skipped.
    auto c = coalitions(2, 3);
    std::set<uint64_t> drawn(c.begin() + 2, c.end());
    EXPECT_LE(drawn.size(), 3u);
    for (uint64_t v : drawn) EXPECT_TRUE(v == 1 || v == 2);
    EXPECT_EQ(c.size(), 2 + drawn.size());
}

TEST(ExplainKernelWeights, FollowTheShapleyKernel) {
    // The empty and full coalitions get a fixed weight of 1e6. Any other size s gets (M − 1) / ((M
    // − s) · C(M, s) · s): for M = 5 and s = 1 that is 4 / (4 · 5 · 1). The formula is symmetric
    // in s and M − s.
    EXPECT_EQ(kernel_weight(0, 5), 1e6);
    EXPECT_EQ(kernel_weight(5, 5), 1e6);
    EXPECT_DOUBLE_EQ(kernel_weight(1, 5), 4.0 / (4.0 * (5.0 * 1.0)));
    EXPECT_DOUBLE_EQ(kernel_weight(2, 5), 4.0 / (3.0 * (10.0 * 2.0)));
    EXPECT_EQ(kernel_weight(2, 3), kernel_weight(1, 3));
}

TEST(ExplainSolver, EliminatesWithPartialPivoting) {
    // The first pivot is zero: only a row exchange makes it solvable.
    auto x = solve_linear_system({{0.0, 2.0, 1.0}, {1.0, 1.0, 1.0}, {2.0, 1.0, 3.0}}, {5.0, 4.0, 7.0});
    ASSERT_EQ(x.size(), 3u);
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_NEAR(x[1], 2.0, 1e-12);
    EXPECT_NEAR(x[2], 1.0, 1e-12);
}

TEST(ExplainSolver, SingularSystemGivesZerosAndOneDebugEvent) {
    std::vector<kelvo_core::log::Event> seen;
    kelvo_core::log::set_sink([&](const kelvo_core::log::Event& e) { seen.push_back(e); });
    // The second row is twice the first, so elimination meets a zero pivot.
    auto x = solve_linear_system({{1.0, 2.0}, {2.0, 4.0}}, {1.0, 2.0});
    // The sink is cleared before any assertion, so a failed ASSERT cannot leave the capture
    // installed.
    kelvo_core::log::set_sink({});
    EXPECT_EQ(x, (std::vector<double>{0.0, 0.0}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "kelvo_explain::shap");
    EXPECT_EQ(seen[0].level, kelvo_core::log::Level::Debug);
    EXPECT_EQ(seen[0].message, "矩阵奇异，使用 fallback");
}

TEST(ExplainKernelSHAP, ValidatesTheBackgroundInOrder) {
    auto detail = [](std::vector<std::vector<double>> rows) {
        // An empty model is enough here, because try_new must reject the background before
        // predicting.
        auto r = KernelSHAP::try_new(std::make_unique<Linear>(), std::move(rows), 10);
        return std::get<error::ExplainabilityError>(r).display();
    };
    EXPECT_EQ(detail({}), "SHAP computation failed: background dataset is empty");
    // The first row is empty, so the zero-features check fires before the inconsistent-dimension
    // check.
    EXPECT_EQ(detail({{}, {1.0}}), "SHAP computation failed: background has zero features");
    EXPECT_EQ(detail({{1.0, 2.0}, {3.0}}), "SHAP computation failed: inconsistent background feature dimensions");
    EXPECT_EQ(detail({std::vector<double>(64, 0.0)}), "SHAP computation failed: too many features: 64 (at most 63)");
    auto ok = KernelSHAP::try_new(std::make_unique<Linear>(), {{1.0, 2.0}, {3.0, 4.0}}, 0);
    ASSERT_TRUE(std::holds_alternative<KernelSHAP>(ok));
    // The background means are the column averages: (1 + 3) / 2 and (2 + 4) / 2. A requested
    // budget of 0 reads back as 2.
    EXPECT_EQ(std::get<KernelSHAP>(ok).background_means(), (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(std::get<KernelSHAP>(ok).n_samples(), 2u);
}

TEST(ExplainKernelSHAP, LinearModelGetsItsClosedFormAndOneCallPerCoalition) {
    auto model = std::make_unique<Linear>();
    model->w = {1.0, -2.0, 0.5, 3.0};
    Linear* raw = model.get();
    // The background means are all 1.0, so φ_j = w_j × (x_j − 1): 1·2, −2·0, 0.5·(−2) and 3·1. A
    // budget of 16 = 2^4 covers every coalition, which makes the result exact and costs 16 model
    // calls.
    KernelSHAP k(std::move(model), {{0.0, 0.0, 0.0, 0.0}, {2.0, 2.0, 2.0, 2.0}}, 16);
    auto r = k.try_compute_shap({3.0, 1.0, -1.0, 2.0});
    auto phi = std::get<std::vector<double>>(r);
    std::vector<double> expected = {1.0 * 2.0, -2.0 * 0.0, 0.5 * -2.0, 3.0 * 1.0};
    for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(phi[j], expected[j], 1e-5);
    EXPECT_EQ(raw->calls, 16);
    auto mismatch = k.try_compute_shap({1.0});
    EXPECT_EQ(std::get<error::ExplainabilityError>(mismatch).display(), "Feature mismatch: expected 4, got 1");
    // The wrong-length input is rejected before any model call, so the count stays at 16.
    EXPECT_EQ(raw->calls, 16);
}

TEST(ExplainErrorText, CodesAndDisplays) {
    using K = error::ExplainabilityError::Kind;
    auto e = error::ExplainabilityError{K::CounterfactualTimeout};
    EXPECT_STREQ(e.code(), "CounterfactualTimeout");
    EXPECT_EQ(e.display(), "Counterfactual generation timeout");
    // with_text appends its text after the kind's display prefix.
    EXPECT_EQ(error::ExplainabilityError::with_text(K::PythonInterop, "x").display(), "Python interop error: x");
    EXPECT_STREQ(error::ExplainabilityError::feature_mismatch(5, 3).code(), "FeatureMismatch");
}
