// Observation space, normalisers, action converters and rewards of the trading environment.
#include "rl/action/converter.hpp"
#include "rl/env/trading_env.hpp"
#include "rl/observation/normalizer.hpp"
#include "rl/observation/space.hpp"
#include "rl/reward/reward.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvo_rl;

namespace {

// A feature with no clip range and, by default, no normalisation.
FeatureConfig feature(std::string name, FeatureSource src, NormalizerKind n = NormalizerKind::Noop) {
    return FeatureConfig{std::move(name), std::move(src), n, std::nullopt};
}

// close and last both get the price, so either field can be read.
MarketState state(double close, uint64_t ts = 0) {
    MarketState s;
    s.close = s.last = close;
    s.timestamp = ts;
    return s;
}

// Returns an empty string when the space is created, otherwise the error text.
std::string space_error(uint64_t window, std::vector<FeatureConfig> f) {
    auto r = DefaultObservationSpace::create(window, std::move(f));
    return r.ok() ? "" : r.error().message();
}

// The converters size orders against these four fields.
AccountState account(double position, double cash, double value, double last) {
    AccountState a;
    a.position = position;
    a.cash = cash;
    a.portfolio_value = value;
    a.last_price = last;
    return a;
}

}  // namespace

// The checks run in a fixed order, and each case passes the earlier checks. An empty feature list
// is reported before a zero window, a zero window before duplicate names, and duplicate names
// before a bad clip range. A clip whose lower bound exceeds the upper, or that holds NaN, is
// refused.
TEST(ObservationSpace, ValidationRulesInOrder) {
    FeatureSource close{PriceField{"close"}};
    EXPECT_EQ(space_error(0, {}), "Feature count mismatch: expected 1, got 0");
    EXPECT_EQ(space_error(0, {feature("close", close)}), "Window size must be > 0, got 0");
    EXPECT_EQ(space_error(1, {feature("close", close), feature("close", close)}),
              "Normalization failed: Duplicate feature name: close");
    FeatureConfig clipped = feature("close", close);
    clipped.clip = {{1.0, -1.0}};
    EXPECT_EQ(space_error(1, {clipped}), "Normalization failed: Invalid clip range for feature close: [1, -1]");
    clipped.clip = {{std::nan(""), 1.0}};
    EXPECT_NE(space_error(1, {clipped}), "");
}

TEST(ObservationSpace, WindowedNamesAndShortEarlyVectors) {
    // A window of 3 over one close feature gives the names close_t0 to close_t2.
    auto space = DefaultObservationSpace::create(3, {feature("close", FeatureSource{PriceField{"close"}})});
    ASSERT_TRUE(space.ok());
    EXPECT_EQ(space.value().feature_names(), (std::vector<std::string>{"close_t0", "close_t1", "close_t2"}));
    std::vector<MarketState> one{state(1)};
    // With only one state available, the vector is shorter than the window rather than padded.
    EXPECT_EQ(space.value().build(one.back(), one).value().feature_names, (std::vector<std::string>{"close_t0"}));
    std::vector<MarketState> five{state(1), state(2), state(3), state(4), state(5, 9)};
    auto obs = space.value().build(five.back(), five).value();
    // From five states the last three closes are used, oldest first, and the oldest gets the
    // highest t index. The timestamp comes from the current state, here 9.
    EXPECT_EQ(obs.features, (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(obs.feature_names, (std::vector<std::string>{"close_t2", "close_t1", "close_t0"}));
    EXPECT_EQ(obs.timestamp, 9u);
}

TEST(ObservationSpace, FeatureExtraction) {
    MarketState s = state(100);
    // An unknown price name fails, and a volume field does not accept a price name. A known field
    // never set on the state, such as bid, reads as 0.
    EXPECT_EQ(extract_feature_value(FeatureSource{PriceField{"vwap"}}, s, nullptr, 0).error().message(),
              "Feature 'vwap' not found in feature set");
    EXPECT_EQ(extract_feature_value(FeatureSource{VolumeField{"close"}}, s, nullptr, 0).error().message(),
              "Feature 'close' not found in feature set");
    EXPECT_EQ(extract_feature_value(FeatureSource{PriceField{"bid"}}, s, nullptr, 0).value(), 0.0);
    EXPECT_EQ(extract_feature_value(FeatureSource{TimeField{TimeKind::DayOfWeek}}, s, nullptr, 0).value(), 4.0);
    EXPECT_EQ(extract_feature_value(FeatureSource{TimeField{TimeKind::MinutesRemaining}}, s, nullptr, 0).value(), 395.0);
    EXPECT_EQ(extract_feature_value(FeatureSource{TimeField{TimeKind::CyclicCos, 60}}, s, nullptr, 0).value(), 1.0);

    auto inner = std::make_shared<const FeatureSource>(FeatureSource{PriceField{"close"}});
    std::vector<MarketState> h{state(1), state(2), state(3), state(4), state(5), state(6)};
    FeatureSource mean5{RollingFeature{inner, 5, RollingAgg::Mean}};
    // The rolling window covers the states before the given index. At index 2 only two exist, so
    // the call fails. At index 5 the mean is over closes 1 to 5, giving 3, and does not include
    // the current close of 6.
    EXPECT_EQ(extract_feature_value(mean5, h[2], h.data(), 2).error().message(), "Insufficient data: need 5 ticks, have 2");
    EXPECT_EQ(extract_feature_value(mean5, h[5], h.data(), 5).value(), 3.0);
    // A zero-length window gives 0 for Last and NaN for Mean.
    EXPECT_EQ(extract_feature_value(FeatureSource{RollingFeature{inner, 0, RollingAgg::Last}}, s, nullptr, 0).value(), 0.0);
    EXPECT_TRUE(std::isnan(extract_feature_value(FeatureSource{RollingFeature{inner, 0, RollingAgg::Mean}}, s, nullptr, 0).value()));
}

TEST(Normalizers, FreshStatisticsRobustQuartilesAndHeldWindow) {
    RunningStats fresh;
    // With no data, each normaliser returns a neutral value: 0 for z-score and robust, the
    // midpoint 0.5 for min-max, and the input itself for Noop.
    EXPECT_EQ(normalize(NormalizerKind::ZScore, fresh, 7), 0.0);
    EXPECT_EQ(normalize(NormalizerKind::MinMax, fresh, 7), 0.5);
    EXPECT_EQ(normalize(NormalizerKind::Robust, fresh, 7), 0.0);
    EXPECT_EQ(normalize(NormalizerKind::Noop, fresh, 7), 7.0);

    RunningStats s;
    for (double x : {1.0, 2.0, 3.0, 4.0}) update_stats(s, x);
    // After 1, 2, 3 and 4 the median is 2.5 and the quartile spread is 2, so 6.5 maps to (6.5 -
    // 2.5) / 2 = 2. An input of 100 would give 48.75 but is clipped to 5.
    EXPECT_EQ(normalize(NormalizerKind::Robust, s, 6.5), 2.0);
    EXPECT_EQ(normalize(NormalizerKind::Robust, s, 100), 5.0);
    // Z-score uses the sample standard deviation: the squared deviations sum to 5 and are divided
    // by n - 1 = 3, so the mean plus one deviation maps to 1.
    EXPECT_DOUBLE_EQ(normalize(NormalizerKind::ZScore, s, 2.5 + std::sqrt(5.0 / 3.0)), 1.0);
    EXPECT_EQ(normalize(NormalizerKind::MinMax, s, 2.5), 0.5);
    // A NaN sample leaves min and max untouched.
    update_stats(s, std::nan(""));
    EXPECT_EQ(s.min, 1.0);
    EXPECT_EQ(s.max, 4.0);

    RunningStats big;
    // Only the first 1024 values are kept, so the last one stored is 1023, while count keeps
    // rising to 1030.
    for (int i = 0; i < 1030; ++i) update_stats(big, i);
    EXPECT_EQ(big.values.size(), 1024u);
    EXPECT_EQ(big.count, 1030u);
    EXPECT_EQ(big.values.back(), 1023.0);
    big.reset();
    EXPECT_EQ(big.count, 0u);
    EXPECT_TRUE(big.values.empty());
}

struct DiscreteCase {
    uint64_t index;
    double position;
    std::string expect;  // "hold", "buy N", "sell N" or the error text
};

class DiscreteConverter : public ::testing::TestWithParam<DiscreteCase> {};

// Turns a conversion result into "hold", "buy N", "sell N" or the error text. %g prints whole
// quantities without decimals.
std::string describe(const Result<MaybeOrder, ActionError>& r) {
    if (!r.ok()) return r.error().message();
    if (!r.value()) return "hold";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %g", r.value()->side == EnvSide::Buy ? "buy" : "sell", r.value()->quantity);
    return buf;
}

TEST_P(DiscreteConverter, SizesAgainstTheAccount) {
    const auto& c = GetParam();
    DiscreteActionConverter conv(DiscreteActionSpace::make(2, TradeDirection::Both), "X");
    EXPECT_EQ(describe(conv.to_order(Action::discrete(c.index), account(c.position, 100000, 100000, 50))), c.expect);
}

// Two levels each way make five actions: 0 holds, 1 and 2 buy half or all, and 3 and 4 sell half
// or all. With a value of 100000 at price 50, index 1 buys 50000 / 50 = 1000 and index 2 buys
// 2000. With a position of 40, index 3 sells 20 and index 4 sells 40, and a position of -40 also
// sells 40.
INSTANTIATE_TEST_SUITE_P(Sizes, DiscreteConverter, ::testing::Values(
    DiscreteCase{0, 0, "hold"}, DiscreteCase{1, 0, "buy 1000"}, DiscreteCase{2, 0, "buy 2000"},
    DiscreteCase{3, 0, "No position to sell: current position = 0"},
    DiscreteCase{5, 0, "Invalid action index 5 for space of size 5"},
    DiscreteCase{3, 40, "sell 20"}, DiscreteCase{4, 40, "sell 40"}, DiscreteCase{4, -40, "sell 40"}));

// The action is a target exposure. 0.5 of 100000 at price 50 means holding 1000, so a flat account
// buys 1000. 1.7 buys the same 2000 as full exposure, and a target of 0.005 leads to no trade.
TEST(ContinuousConverter, TargetExposureThresholdAndRefusals) {
    ContinuousActionConverter conv(ContinuousActionSpace{}, "X");
    AccountState flat = account(0, 100000, 100000, 50);
    EXPECT_EQ(describe(conv.to_order(Action::continuous({0.5}), flat)), "buy 1000");
    EXPECT_EQ(describe(conv.to_order(Action::continuous({1.7}), flat)), "buy 2000");
    EXPECT_EQ(describe(conv.to_order(Action::continuous({0.005}), flat)), "hold");
    EXPECT_EQ(describe(conv.to_order(Action::continuous({}), flat)), "Continuous action value 0 out of range [-1, 1]");
    // A discrete action handed to this converter is reported by its index value, 2, as out of
    // range.
    EXPECT_EQ(describe(conv.to_order(Action::discrete(2), flat)), "Continuous action value 2 out of range [-1, 1]");
    // Holding 1000 at 50 against a value of 100000 is already an exposure of 0.5. A target of 0
    // sells all 1000, and a target of -0.5 sells 2000 to reach a short of 1000.
    AccountState half = account(1000, 50000, 100000, 50);
    EXPECT_EQ(describe(conv.to_order(Action::continuous({0.5}), half)), "hold");
    EXPECT_EQ(describe(conv.to_order(Action::continuous({0.0}), half)), "sell 1000");
    EXPECT_EQ(describe(conv.to_order(Action::continuous({-0.5}), half)), "sell 2000");
    DiscreteActionConverter disc(DiscreteActionSpace::make(2, TradeDirection::Both), "X");
    EXPECT_EQ(describe(disc.to_order(Action::continuous({0.3}), flat)), "Continuous action value 0.3 out of range [0, 5]");
    // A space whose low bound 1 is above its high bound -1 refuses 0.5, and the error reports the
    // bounds as given.
    ContinuousActionConverter reversed(ContinuousActionSpace{{1}, 1.0, -1.0}, "X");
    EXPECT_EQ(describe(reversed.to_order(Action::continuous({0.5}), flat)),
              "Continuous action value 0.5 out of range [1, -1]");
}

TEST(ActionMasks, DirectionRules) {
    using V = std::vector<bool>;
    // Long-only keeps hold and the two buys valid, and short-only keeps hold and the two sells.
    EXPECT_EQ(DiscreteActionSpace::make(2, TradeDirection::LongOnly).valid_mask(account(0, 1, 1, 1)),
              (V{true, true, true, false, false}));
    EXPECT_EQ(DiscreteActionSpace::make(2, TradeDirection::ShortOnly).valid_mask(account(0, 1, 1, 1)),
              (V{true, false, false, true, true}));
    EXPECT_EQ(DiscreteActionSpace::make(2, TradeDirection::Both).valid_mask(account(0, 30000, 100000, 1)),
              (V{true, false, false, false, false}));
}

namespace {
// Computes the reward for a step from portfolio value p to c, with hold as the action. NaN stands
// for an error, so a value and an error can be compared in one EXPECT.
double reward_of(const RewardFn& r, double p, double c, std::vector<double> history = {}) {
    auto out = r.calculate(account(0, 0, p, 1), Action::discrete(0), account(0, 0, c, 1), history);
    return out.ok() ? out.value() : std::nan("");
}
std::string reward_error(const RewardFn& r, double p, double c) {
    return r.calculate(account(0, 0, p, 1), Action::discrete(0), account(0, 0, c, 1), {}).error().message();
}
}  // namespace

TEST(Rewards, ProfitAndLoss) {
    // Raw pnl is 100250 - 100000 = 250. Relative pnl divides by the previous value, giving 0.0025,
    // or by the second argument when that is 50000, giving 0.005.
    EXPECT_EQ(reward_of(PnLReward(1, 0, false), 100000, 100250), 250.0);
    EXPECT_DOUBLE_EQ(reward_of(PnLReward(1, 0, true), 100000, 100250), 0.0025);
    EXPECT_DOUBLE_EQ(reward_of(PnLReward(1, 50000, true), 100000, 100250), 0.005);
    // A relative reward over a previous value of 0 fails instead of dividing.
    EXPECT_EQ(reward_error(PnLReward(1, 0, true), 0, 1), "division by zero in risk calculation");
    EXPECT_EQ(reward_error(PnLReward(1, 0, false), 1, std::numeric_limits<double>::infinity()),
              "portfolio value is NaN or infinite: inf");
    EXPECT_EQ(PnLReward(1, 0, true).name(), "relative_pnl");
}

TEST(Rewards, SharpeAndSortino) {
    // The fourth argument is the cap, so every Sharpe or Sortino reward here lies within plus or
    // minus 10. A 0.25% gain with no history reaches the cap.
    auto sharpe = SharpeReward::create(20, 0, 1, 10, false).value();
    auto sortino = SharpeReward::create(20, 0, 1, 10, true).value();
    EXPECT_EQ(reward_of(sharpe, 100000, 100250), 10.0);
    EXPECT_EQ(reward_of(sharpe, 100000, 99990), -10.0);
    EXPECT_EQ(reward_of(sharpe, 100000, 100005), 5.0);
    // Identical returns have zero spread and these returns average zero, so both cases give 0.
    EXPECT_EQ(reward_of(sharpe, 100, 101, {0.01, 0.01}), 0.0);
    EXPECT_EQ(reward_of(sharpe, 100, 100, {0.01, -0.01}), 0.0);
    // Returns of 0.01, -0.01 and 0.03 have mean 0.01 and sample deviation 0.02. Their ratio of 0.5
    // is scaled by the square root of 252.
    EXPECT_NEAR(reward_of(sharpe, 100, 103, {0.01, -0.01}), 0.5 * 15.874507866387544, 1e-9);
    EXPECT_EQ(reward_of(sortino, 100, 101, {0.01, 0.02}), 10.0);
    EXPECT_EQ(reward_of(sortino, 100, 102, {0.02, -0.01}), 10.0);
    // 30 returns: only the last 19 and the new one count; a big old loss no longer matters.
    std::vector<double> long_history(30, 0.01);
    long_history[0] = -0.5;
    long_history[29] = 0.02;
    EXPECT_EQ(reward_of(sharpe, 100, 101, long_history), reward_of(sharpe, 100, 101, std::vector<double>(
                                                                        long_history.begin() + 11, long_history.end())));
    // A negative cap is refused when the reward is created.
    EXPECT_EQ(SharpeReward::create(20, 0, 1, -1, false).error().message(),
              "unknown reward config: cap must be 0 or more, got -1");
}

TEST(Rewards, ReturnHistorySlides) {
    // A capacity of 3 keeps only the latest three values and drops the oldest, and a capacity of 0
    // keeps none.
    ReturnHistory h(3);
    for (double x : {1.0, 2.0, 3.0, 4.0}) h.push(x);
    EXPECT_EQ(h.values(), (std::vector<double>{2, 3, 4}));
    ReturnHistory none(0);
    none.push(1.0);
    EXPECT_EQ(none.size(), 0u);
}
