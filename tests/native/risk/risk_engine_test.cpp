// The circuit breaker's expiry at the second boundaries and the engine's checks that Python cannot reach (StopLimit
// orders, the breaker step's own expiry, value at risk indices, concurrent updates), on a clock driven by hand.
#include "risk/checks/var.hpp"
#include "risk/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace kelvo_risk;

namespace {

// A hand-driven clock shared by every breaker and engine built with fake_clock. Tests move time by
// assigning g_now.
int64_t g_now = 0;
int64_t fake_clock() { return g_now; }

class RiskClockTest : public ::testing::Test {
protected:
    // Resets the clock before each fixture test so that no test sees a time set by another.
    void SetUp() override { g_now = 1'700'000'000; }
};

using RiskBreaker = RiskClockTest;
using RiskEngineChecks = RiskClockTest;

kelvo_core::Portfolio cash_portfolio(double usdt) {
    kelvo_core::Portfolio p(kelvo_core::Currency("USDT"), 0.0);
    p.deposit(kelvo_core::Currency("USDT"), usdt);
    return p;
}

// A spot market buy of BTC against USDT. The type argument lets tests pass stop, stop-limit and
// iceberg orders instead.
kelvo_core::Order buy(double quantity, kelvo_core::OrderType type = kelvo_core::OrderType::market()) {
    return kelvo_core::Order::spot(1, kelvo_core::Symbol("BTC"), kelvo_core::Symbol("USDT"), kelvo_core::Side::Buy,
                                   type, quantity, kelvo_core::TimeInForce::GTC);
}

}  // namespace

// With threshold 1000 and cooldown 60, a loss of 999 does not trip the breaker but a loss equal to
// the threshold does. The breaker then stays active through t + 60 inclusive.
TEST_F(RiskBreaker, ActiveThroughTheLastSecondOfTheCooldownAndOffFromTheNext) {
    CircuitBreaker b(1000.0, 60, &fake_clock);
    b.check_and_trigger(-999.0);
    EXPECT_FALSE(b.is_active());
    b.check_and_trigger(-1000.0);
    const int64_t t = g_now;
    g_now = t + 60;
    EXPECT_TRUE(b.is_active());
    g_now = t + 61;
    // The read at t + 61 finds the cooldown over and clears the stored flag, so the later read at
    // an earlier clock also finds it off.
    EXPECT_FALSE(b.is_active());
    g_now = t + 30;  // a clock stepping back does not revive an expired breaker
    EXPECT_FALSE(b.is_active());
}

// A trip records its time once. Losses reported while the flag is stored, even after the cooldown
// has run out, leave that time alone. Only an is_active call past the cooldown clears the flag,
// and the next loss then trips again.
TEST_F(RiskBreaker, LaterLossesKeepTheFirstTriggerTimeUntilAnExpiringRead) {
    CircuitBreaker b(100.0, 10, &fake_clock);
    b.check_and_trigger(-100.0);
    const int64_t t = g_now;
    g_now = t + 5;
    b.check_and_trigger(-500.0);  // while active
    g_now = t + 11;
    b.check_and_trigger(-500.0);  // cooldown over, flag still stored: no new trip
    EXPECT_EQ(b.triggered_at(), t);
    EXPECT_FALSE(b.is_active());
    b.check_and_trigger(-500.0);  // after the expiring read: a fresh trip
    EXPECT_EQ(b.triggered_at(), t + 11);
    EXPECT_TRUE(b.is_active());
}

TEST_F(RiskBreaker, ResetClearsFlagAndTimeAndWorksBefore1970) {
    g_now = -86'400;  // a clock before 1970
    CircuitBreaker b(1.0, 1, &fake_clock);
    b.check_and_trigger(-1.0);
    // A negative trigger time is stored as given, and the cooldown of 1 still covers t + 1.
    EXPECT_EQ(b.triggered_at(), -86'400);
    g_now = -86'399;
    EXPECT_TRUE(b.is_active());
    b.reset();
    EXPECT_FALSE(b.active_flag());
    EXPECT_EQ(b.triggered_at(), 0);
}

TEST_F(RiskBreaker, CooldownBeyondTheSignedRangeNeverExpires) {
    // A cooldown beyond the int64 range must not wrap to a negative duration, so the breaker stays
    // on even at the largest clock value.
    CircuitBreaker b(1.0, std::numeric_limits<uint64_t>::max(), &fake_clock);
    b.check_and_trigger(-1.0);
    g_now = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(b.is_active());
}

// With max_daily_loss 1000, the first -600 leaves the total at -600 and orders pass. The second
// makes -1200 and trips the breaker. The checks show a 3600-second cooldown, and the reason's
// until field is the current clock plus 3600, not the trigger time plus the cooldown.
TEST_F(RiskEngineChecks, BreakerStepRejectsUpToTheCooldownInclusiveThenClearsAndGoesOn) {
    RiskConfig config;
    config.max_daily_loss = 1000.0;
    DefaultRiskEngine e(config, &fake_clock);
    const auto p = cash_portfolio(10'000.0);
    e.update_daily_pnl(-600.0);
    EXPECT_TRUE(std::holds_alternative<result::Allow>(e.check_order(buy(1.0), p)));
    e.update_daily_pnl(-600.0);
    const int64_t t = g_now;
    for (int64_t dt : {0, 1, 3600}) {
        g_now = t + dt;
        auto r = e.check_order(buy(1.0), p);
        ASSERT_TRUE(std::holds_alternative<result::Reject>(r)) << dt;
        auto reason = std::get<reason::CircuitBreakerActive>(std::get<result::Reject>(r).reason);
        EXPECT_EQ(reason.until, g_now + 3600);
    }
    e.update_daily_pnl(-600.0);  // still active: the trigger time stays
    EXPECT_EQ(e.circuit_breaker().triggered_at(), t);
    g_now = t + 3601;
    // At t + 3601 the order check clears the flag itself and lets the order through.
    EXPECT_TRUE(std::holds_alternative<result::Allow>(e.check_order(buy(1.0), p)));
    EXPECT_FALSE(e.circuit_breaker().active_flag());
    EXPECT_EQ(e.circuit_breaker().triggered_at(), t);  // expiry keeps the time; reset_daily zeroes it
    // Three updates of -600 sum to -1800, so expiry of the breaker does not reset the daily total.
    EXPECT_DOUBLE_EQ(e.daily_realized_pnl(), -1800.0);
}

TEST_F(RiskEngineChecks, StopLimitIsValuedAtItsLimitPriceAndStopOrdersSkipTheValueStep) {
    DefaultRiskEngine e(RiskConfig{}, &fake_clock);
    const auto p = cash_portfolio(10'000.0);
    using kelvo_core::OrderType;
    using kelvo_core::Price;
    // The second price of a stop-limit order is the one valued. 2 x 30000 = 60000 exceeds the
    // default size limit, so the order is rejected as too large, while a limit of 1 passes despite
    // a stop of 1e9.
    auto r = e.check_order(buy(2.0, OrderType::stop_limit(Price{1.0}, Price{30'000.0})), p);
    auto too_large = std::get<reason::OrderTooLarge>(std::get<result::Reject>(r).reason);
    EXPECT_EQ(too_large.actual, 60'000.0);
    EXPECT_TRUE(std::holds_alternative<result::Allow>(
        e.check_order(buy(2.0, OrderType::stop_limit(Price{1e9}, Price{1.0})), p)));
    // A stop at 1e9 still passes because stop orders skip the value step. An iceberg order is
    // allowed as well.
    EXPECT_TRUE(std::holds_alternative<result::Allow>(e.check_order(buy(2.0, OrderType::stop(Price{1e9})), p)));
    EXPECT_TRUE(std::holds_alternative<result::Allow>(e.check_order(buy(2.0, OrderType::iceberg(1.0, 1.0)), p)));
}

// Daily pnl goes +50 and then -63, a total of -13 past the limit of 10, which trips the breaker.
// With a zero cooldown, one second later the breaker has lapsed and the order gets a warning
// instead of a rejection.
TEST_F(RiskEngineChecks, WarnMessageAndAlertTimesComeFromTheClock) {
    RiskConfig config;
    config.max_daily_loss = 10.0;
    config.circuit_breaker_cooldown_secs = 0;
    DefaultRiskEngine e(config, &fake_clock);
    e.update_daily_pnl(50.0);
    e.update_daily_pnl(-63.0);  // drop 63, cash 437: 63 / 500 = 0.126; trips the breaker
    g_now += 1;                 // past the zero cooldown
    auto r = e.check_order(buy(0.001), cash_portfolio(437.0));
    ASSERT_TRUE(std::holds_alternative<result::Warn>(r));
    EXPECT_EQ(std::get<result::Warn>(r).message, "drawdown approaching limit: 12.6%");
    // A negative clock value shows that alert timestamps are copied straight from the clock.
    g_now = -5;
    auto alerts = e.check_portfolio(cash_portfolio(437.0));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].timestamp, -5);
    EXPECT_EQ(alerts[0].severity, RiskSeverity::Emergency);
}

// One value-at-risk case. name becomes the test name, and expected is the loss at the quantile
// index of the sorted sample.
struct VarCase {
    const char* name;
    std::vector<double> sample;
    double confidence;
    double expected;
};

class RiskVar : public ::testing::TestWithParam<VarCase> {};

TEST_P(RiskVar, LossAtTheQuantileIndex) {
    const VarCase& c = GetParam();
    EXPECT_EQ(checks::calculate_var(c.sample, c.confidence), c.expected);
}

std::vector<double> descending_losses(int n) {
    std::vector<double> v;
    for (int i = 1; i <= n; ++i) v.push_back(-(double)i);  // index k of the ascending sort holds −(n − k)
    return v;
}

// For 252 losses at 0.95, 0.05 x 252 = 12.6 is rounded down to index 12, which holds -240. A
// confidence above 1 or NaN lands on index 0, an index past the end is held at n - 1, and an
// all-NaN sample gives 0.
INSTANTIATE_TEST_SUITE_P(Table, RiskVar, ::testing::Values(
    VarCase{"Empty", {}, 0.95, 0.0},
    VarCase{"Hundred", descending_losses(100), 0.95, 95.0},       // index 5
    VarCase{"FullWindow", descending_losses(252), 0.95, 240.0},   // index 12
    VarCase{"NegativeProduct", descending_losses(10), 2.0, 10.0}, // index 0
    VarCase{"BeyondTheEnd", descending_losses(10), -5.0, 1.0},    // limited to n − 1
    VarCase{"NanConfidence", descending_losses(10), NAN, 10.0},
    VarCase{"AllNan", {NAN, NAN, NAN, NAN, NAN}, 0.95, 0.0},
    VarCase{"SignedZero", {-0.0, 0.0, 1.0, 2.0, 3.0}, 0.95, 0.0},
    VarCase{"InfiniteLoss", {-INFINITY, 1.0, 2.0, 3.0, 4.0}, 0.95, INFINITY}),
    [](const ::testing::TestParamInfo<VarCase>& info) { return std::string(info.param.name); });

// Four threads each apply 1000 losses of 0.5 and 1000 gains of 1.0, a net of +500 per thread,
// while also reading metrics and checking orders. The loss limit is set high so the breaker never
// trips. Any lost update would change the 2000 total, and the 8000 updates leave the pnl window at
// its capacity.
TEST(RiskEngineThreads, ConcurrentUpdatesAndReadsKeepTheSumAndTheWindowBound) {
    RiskConfig config;
    config.max_daily_loss = 1e12;
    DefaultRiskEngine e(config);
    const auto p = cash_portfolio(1'000.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2'000; ++i) {
                e.update_daily_pnl(i % 2 ? 1.0 : -0.5);
                (void)e.get_metrics(p);
                (void)e.check_order(buy(1.0), p);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_DOUBLE_EQ(e.daily_realized_pnl(), 4 * 1'000 * 0.5);
    EXPECT_EQ(e.pnl_history().size(), PnlWindow::kCapacity);
}

TEST(RiskConcentration, LaterLabelReplacesInPlaceAtAnySize) {
    Concentration c;
    // Forty labels L0 to L39 come first. Setting L3 and L30 again must keep their positions, and
    // the new label L40 goes to the end.
    for (int i = 0; i < 40; ++i) c.set("L" + std::to_string(i), i);
    c.set("L3", -1.0);
    c.set("L30", -2.0);
    c.set("L40", 40.0);
    ASSERT_EQ(c.size(), 41u);
    EXPECT_EQ(c.entries()[3], (std::pair<std::string, double>{"L3", -1.0}));
    EXPECT_EQ(c.entries()[30], (std::pair<std::string, double>{"L30", -2.0}));
    EXPECT_EQ(c.entries()[40].first, "L40");
}

// Cash 100 plus the spot value 50 and the swap value 150 gives a total of 300. Both positions map
// to the label BTC/USDT, so one entry remains, and its weight comes from whichever position is
// written last.
TEST(RiskConcentration, SpotAndSwapOfOnePairShareOneLabelInTheMetrics) {
    kelvo_core::Portfolio p(kelvo_core::Currency("USDT"), 0.0);
    p.deposit(kelvo_core::Currency("USDT"), 100.0);
    kelvo_core::Position spot;
    spot.instrument = kelvo_core::Instrument::spot(kelvo_core::Symbol("BTC"), kelvo_core::Symbol("USDT"));
    spot.quantity = 1.0;
    spot.market_price = 50.0;
    kelvo_core::Position swap = spot;
    swap.instrument = kelvo_core::Instrument::swap(kelvo_core::Symbol("BTC"), kelvo_core::Symbol("USDT"),
                                                   kelvo_core::SwapSettle::UsdMargin, 1.0);
    swap.market_price = 150.0;
    p.add_position(spot);
    p.add_position(swap);
    auto m = DefaultRiskEngine(RiskConfig{}).get_metrics(p);
    ASSERT_EQ(m.concentration.size(), 1u);
    EXPECT_EQ(m.concentration.entries()[0].first, "BTC/USDT");
    const double w = m.concentration.entries()[0].second;
    EXPECT_TRUE(w == 50.0 / 300.0 || w == 150.0 / 300.0);  // whichever the positions map holds later
}
