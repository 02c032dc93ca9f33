/*
 * Exercises the ensemble's three vote combiners, the probability triple built from a single
 * answer, the stacking meta model and feature vector, and the error texts. Small helpers build
 * bare predictions that set only an action type and probabilities, so each table row states just
 * what a combiner reads. Rows are run through a freshly built strategy, and the picked action type
 * and its confidence are compared. The weighted and shared cases also check the neutral action
 * returned on empty or mismatched input.
 */
#include "ensemble/error.hpp"
#include "ensemble/manager.hpp"
#include "ensemble/stacking.hpp"
#include "ensemble/voting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvo_ensemble;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ModelPrediction vote(ActionType t, ActionProbabilities p = {}) {
    ModelPrediction m;
    m.action.action_type = t;
    m.probabilities = p;
    return m;
}

std::vector<ModelPrediction> votes(std::initializer_list<ActionType> types) {
    std::vector<ModelPrediction> out;
    for (ActionType t : types) out.push_back(vote(t));
    return out;
}

// Every prediction here votes Hold, so soft and weighted results depend only on the probability
// triples, which are ordered buy, sell, hold.
std::vector<ModelPrediction> with_probs(std::initializer_list<ActionProbabilities> ps) {
    std::vector<ModelPrediction> out;
    for (const auto& p : ps) out.push_back(vote(ActionType::Hold, p));
    return out;
}

constexpr ActionType B = ActionType::Buy, S = ActionType::Sell, H = ActionType::Hold;

}  // namespace

// Confidence is the winner's share of all votes, so {B, B, S} gives Buy at 2/3. On equal counts
// Hold beats Sell and Sell beats Buy, so {B, S, H} gives Hold at 1/3.
TEST(EnsembleHardVote, BreaksTiesHoldBeforeSellBeforeBuy) {
    struct Row {
        std::vector<ModelPrediction> in;
        ActionType winner;
        double confidence;
    } rows[] = {
        {votes({B, S, H}), H, 1.0 / 3},
        {votes({B, B, S, S}), S, 0.5},
        {votes({S, S, B, B}), S, 0.5},
        {votes({B, H}), H, 0.5},
        {votes({B, B, S}), B, 2.0 / 3},
        {votes({S}), S, 1.0},
        {votes({B, B, H, H, S, S}), H, 1.0 / 3},
    };
    for (const auto& r : rows) {
        Action a = HardVoteStrategy().combine(r.in);
        EXPECT_EQ(a.action_type, r.winner);
        EXPECT_DOUBLE_EQ(a.confidence, r.confidence);
    }
}

// Probabilities are averaged over predictions: {0.6,0.2,0.2} and {0.0,0.6,0.4} average to buy 0.3,
// sell 0.4, hold 0.3, giving Sell at 0.4. On ties Buy wins, then Sell. A NaN buy entry makes the
// pick Hold with confidence 0.9, and all-NaN entries give Hold with a NaN confidence.
TEST(EnsembleSoftVote, ChainFavoursBuyThenSellAndFallsToHoldOnNaN) {
    struct Row {
        std::vector<ModelPrediction> in;
        ActionType winner;
        double confidence;  // NaN: expect NaN
    } rows[] = {
        {with_probs({{1.0 / 3, 1.0 / 3, 1.0 / 3}}), B, 1.0 / 3},
        {with_probs({{0.4, 0.4, 0.2}}), B, 0.4},
        {with_probs({{0.2, 0.4, 0.4}}), S, 0.4},
        {with_probs({{0.3, 0.2, 0.5}}), H, 0.5},
        {with_probs({{0.4, 0.2, 0.4}}), B, 0.4},
        {with_probs({{0.6, 0.2, 0.2}, {0.0, 0.6, 0.4}}), S, 0.4},
        {with_probs({{kNaN, 0.9, 0.1}}), H, 0.9},    // every comparison with the NaN fails
        {with_probs({{kNaN, kNaN, kNaN}}), H, kNaN},
    };
    for (const auto& r : rows) {
        Action a = SoftVoteStrategy().combine(r.in);
        EXPECT_EQ(a.action_type, r.winner);
        if (std::isnan(r.confidence))
            EXPECT_TRUE(std::isnan(a.confidence));
        else
            EXPECT_DOUBLE_EQ(a.confidence, r.confidence);
    }
}

TEST(EnsembleWeightedVote, SumsAreNotNormalisedAndCountsMustMatch) {
    WeightedVoteStrategy two({2.0, 2.0});
    // Weighted sums are not divided by the weight total, so Buy scores 2·0.6 + 2·0.6 = 2.4.
    Action a = two.combine(with_probs({{0.6, 0.2, 0.2}, {0.6, 0.2, 0.2}}));
    EXPECT_EQ(a.action_type, B);
    EXPECT_DOUBLE_EQ(a.confidence, 2.4);
    // Three weights for two predictions yields the neutral action rather than a result or an
    // error.
    EXPECT_EQ(WeightedVoteStrategy({0.5, 0.3, 0.2}).combine(with_probs({{1, 0, 0}, {1, 0, 0}})), Action::neutral());
    EXPECT_EQ(WeightedVoteStrategy::uniform(0).combine({}), Action::neutral());
    auto u = WeightedVoteStrategy::uniform(3).weights();
    EXPECT_EQ(u, std::vector<double>(3, 1.0 / 3));
}

TEST(EnsembleStrategies, TakeSymbolAndQuantityFromTheFirstPredictionAndAreNeutralWhenEmpty) {
    auto in = votes({B, S, S});
    in[0].action.symbol = "BTC";
    in[0].action.quantity = 2.0;
    in[1].action.symbol = "ETH";
    HardVoteStrategy hard;
    SoftVoteStrategy soft;
    WeightedVoteStrategy weighted({0.2, 0.3, 0.5});
    // Symbol and quantity come only from the first prediction, so the second prediction's "ETH" is
    // ignored by all three strategies.
    for (const VotingStrategy* s : std::initializer_list<const VotingStrategy*>{&hard, &soft, &weighted}) {
        Action a = s->combine(in);
        EXPECT_EQ(a.symbol, "BTC") << s->name();
        EXPECT_EQ(a.quantity, 2.0) << s->name();
        EXPECT_EQ(s->combine({}), Action::neutral()) << s->name();
    }
}

TEST(EnsembleAnswerProbabilities, FollowTheAnswer) {
    auto probs = [](ActionType t, double c, bool failed = false) {
        return answer_probabilities(Action{t, std::nullopt, std::nullopt, c}, failed);
    };
    // The answer's type takes the confidence and the other two types split the rest, so Sell at
    // 0.9 gives 0.05 each to Buy and Hold. Confidence is clamped into 0..1, with 3 becoming 1 and
    // -1 becoming 0. A NaN confidence or a failed answer gives default probabilities.
    EXPECT_EQ(probs(S, 0.9), (ActionProbabilities{(1.0 - 0.9) / 2, 0.9, (1.0 - 0.9) / 2}));
    EXPECT_EQ(probs(H, 0.5), (ActionProbabilities{0.25, 0.25, 0.5}));
    EXPECT_EQ(probs(B, 3.0), (ActionProbabilities{1.0, 0.0, 0.0}));
    EXPECT_EQ(probs(B, -1.0), (ActionProbabilities{0.0, 0.5, 0.5}));
    EXPECT_EQ(probs(B, kNaN), ActionProbabilities{});
    EXPECT_EQ(probs(H, 0.0, true), ActionProbabilities{});
}

TEST(EnsembleMetaModel, IgnoresRowsWithoutABiasEntry) {
    // There are five weight rows but only three biases; the last two rows, which hold 50s, must
    // not change the prediction.
    std::vector<std::vector<double>> rows = {{1.0}, {0.0}, {0.0}, {50.0}, {50.0}};
    MetaModel loaded(rows, {0.0, 0.0, 0.0});
    MetaModel trimmed({{1.0}, {0.0}, {0.0}}, {0.0, 0.0, 0.0});
    EXPECT_EQ(loaded.predict({2.0}), trimmed.predict({2.0}));
    // Biases of ±1e308 with no inputs still give exactly 1 and 0, not NaN or infinity.
    ActionProbabilities p = MetaModel({}, {1e308, -1e308, 0.0}).predict({});
    EXPECT_EQ(p.buy, 1.0);
    EXPECT_EQ(p.sell, 0.0);
}

TEST(EnsembleStackingFeatures, SampleAtMost32ObservationValues) {
    Observation obs;
    for (int i = 0; i < 100; ++i) obs.market_features.push_back(i);
    std::vector<double> f = stacking_features({vote(B, {0.1, 0.2, 0.7})}, obs);
    // The vector starts with the three probabilities and a fourth value, 0 here, followed by 32
    // samples from the 100 market values. The asserts show a step of 3, taking indices 0, 3, …,
    // 93.
    ASSERT_EQ(f.size(), 4u + 32u);
    EXPECT_EQ(std::vector<double>(f.begin(), f.begin() + 4), (std::vector<double>{0.1, 0.2, 0.7, 0.0}));
    EXPECT_EQ(f[4], 0.0);
    EXPECT_EQ(f[5], 3.0);
    EXPECT_EQ(f.back(), 93.0);
}

TEST(EnsembleErrorText, DisplayTexts) {
    EXPECT_EQ((EnsembleError{EnsembleError::WeightMismatch{3, 2}}.display()), "权重数量不匹配: 期望 3, 实际 2");
    EXPECT_EQ(EnsembleError{EnsembleError::InvalidWeights{0.7}}.display(), "权重和不为一: 0.7");
    // Weight sums print in shortest form with the sign kept: -0.0 shows as -0 and 2.0 as 2.
    EXPECT_EQ(EnsembleError{EnsembleError::InvalidWeights{-0.0}}.display(), "权重和不为一: -0");
    EXPECT_EQ(EnsembleError{EnsembleError::InvalidWeights{2.0}}.display(), "权重和不为一: 2");
    EXPECT_EQ(EnsembleError{EnsembleError::NoModels{}}.display(), "模型数量为零");
    EXPECT_STREQ(EnsembleError{EnsembleError::MetaModelFailed{"x"}}.code(), "MetaModelFailed");
    EXPECT_EQ(EnsembleError{EnsembleError::PredictionFailed{"x"}}.display(), "模型预测失败: x");
}
