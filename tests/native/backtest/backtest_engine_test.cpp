// Accounting of the backtest engine against a scripted matcher that answers each submission with prepared fills.
#include "backtest/engine/backtest_engine.hpp"
#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <deque>

using namespace kelvo_backtest;
using namespace kelvo_backtest::engine;
using kelvo_core::Instrument;
using kelvo_core::Side;
using kelvo_core::Symbol;

namespace {

// Shared by the fixture and the matcher. Answers are consumed first in, first out, one per
// submission, and a submission finding none gets no fills. rest_next says how many fill-less
// submissions come to rest.
struct Script {
    std::deque<std::vector<MatchFill>> answers;  // one per submission
    std::vector<kelvo_core::Order> submitted;
    std::vector<uint64_t> resting;               // ids that cancel() finds
    uint64_t active = 0;
    uint64_t rest_next = 0;                      // submissions without fills that come to rest
};

// Book queries all report an empty book. The matcher keeps a raw pointer into Fixture::script,
// which is declared before the engine, so it is built first and destroyed last.
class ScriptedMatcher : public MatchingEngine {
public:
    explicit ScriptedMatcher(Script* s) : s_(s) {}
    SubmitResult submit(kelvo_core::Order order) override {
        s_->submitted.push_back(order);
        SubmitResult r;
        if (!s_->answers.empty()) {
            r.fills = s_->answers.front();
            s_->answers.pop_front();
        }
        // Stamps every prepared fill with the submitting order's id and side, so each fill looks
        // matched against that order.
        for (auto& f : r.fills) f.taker_order_id = order.id, f.taker_side = order.side;
        // Only a submission with no fills can rest, and only while rest_next is above zero; it
        // then counts as active until cancelled.
        if (r.fills.empty() && s_->rest_next > 0) --s_->rest_next, ++s_->active, s_->resting.push_back(order.id);
        return r;
    }
    // Removes the first matching id. An unknown id, or one already cancelled, returns false, so a
    // second cancel of the same id fails.
    bool cancel(uint64_t id) override {
        for (auto it = s_->resting.begin(); it != s_->resting.end(); ++it)
            if (*it == id) { s_->resting.erase(it); --s_->active; return true; }
        return false;
    }
    std::optional<kelvo_core::Price> best_bid() const override { return std::nullopt; }
    std::optional<kelvo_core::Price> best_ask() const override { return std::nullopt; }
    std::optional<double> spread() const override { return std::nullopt; }
    BookDepth depth(size_t) const override { return {}; }
    uint64_t active_order_count() const override { return s_->active; }
    void clear_book() override {}
    void clear_book_for(const Instrument&) override {}
    // Returns next_id unchanged, so no ids are used up.
    uint64_t seed_liquidity(double, double, uint64_t, double, Instrument, uint64_t next_id) override { return next_id; }

private:
    Script* s_;
};

// The default wall timestamp lies far from the small engine timestamps the tests use, which lets a
// test tell which clock the accounting read.
MatchFill fill(double price, double qty, uint64_t maker = 77, kelvo_core::Timestamp wall_ts = 1'700'000'000'000'000'000) {
    MatchFill f;
    f.maker_order_id = maker;
    f.price = kelvo_core::Price(price);
    f.quantity = qty;
    f.timestamp_ns = wall_ts;
    return f;
}

const Instrument kBtc = Instrument::spot(Symbol("BTC"), Symbol("USDT"));
const Instrument kEth = Instrument::spot(Symbol("ETH"), Symbol("USDT"));
const Instrument kBtcSwap = Instrument::swap(Symbol("BTC"), Symbol("USDT"), kelvo_core::SwapSettle::UsdMargin, 1.0);

struct Fixture {
    Script script;
    BacktestEngine engine;
    uint64_t next_id = 1;
    // The config lambda captures script by reference; script already exists because members are
    // built in declaration order. Cash defaults to 10,000.
    explicit Fixture(double cash = 10'000.0)
        : engine([&] {
              BacktestEngineConfig c;
              c.initial_cash = cash;
              c.matching_engine = std::make_unique<ScriptedMatcher>(&script);
              return c;
          }(), kelvo_core::EventQueue()) {}

    void order(const Instrument& i, Side side, double qty, kelvo_core::Timestamp ts, std::vector<MatchFill> fills) {
        // The answer is queued before the event, so submit finds it. Ids count up from 1, and
        // every order is a market IOC order.
        script.answers.push_back(std::move(fills));
        kelvo_core::OrderEvent e;
        e.timestamp_ns = ts;
        e.order_id = next_id;
        e.action = kelvo_core::OrderSubmitted{kelvo_core::Order::for_instrument(
            next_id++, i, side, kelvo_core::OrderType::market(), qty, kelvo_core::TimeInForce::IOC)};
        engine.push(std::move(e));
    }
    void mark(const Instrument& i, double price, kelvo_core::Timestamp ts) {
        engine.push(kelvo_core::MarkEvent{i, price, ts});
    }
};

}  // namespace

// At the fee rate these figures imply (0.1%), buying 2 at 100 costs 200 plus a 0.2 fee, leaving
// 9799.8 in cash. Selling at 110 adds 220 less 0.22, giving 10019.58. The trade figures are scaled
// by 1e6: a pnl of 20 and the closing fee of 0.22.
TEST(BacktestEngine, RoundTripChargesFeesAndClosesOneTradeRecord) {
    Fixture fx;
    fx.order(kBtc, Side::Buy, 2, 10, {fill(100, 2)});
    fx.engine.run();
    EXPECT_NEAR(fx.engine.cash(), 9799.8, 1e-9);
    EXPECT_EQ(fx.engine.position(kBtc), 2.0);
    EXPECT_EQ(fx.engine.position_state(kBtc)->avg_price, 100.0);

    fx.order(kBtc, Side::Sell, 2, 20, {fill(110, 2)});
    RunResult r = fx.engine.run();
    EXPECT_NEAR(fx.engine.cash(), 10019.58, 1e-9);
    ASSERT_EQ(r.trades.size(), 1u);
    const auto& t = r.trades[0];
    EXPECT_EQ(t.realized_pnl, 20'000'000);
    EXPECT_EQ(t.commission, 220'000);
    EXPECT_EQ(t.net_quantity, -2'000'000);
    EXPECT_EQ(t.quantity, 2.0);
    EXPECT_EQ(fx.engine.metrics().wins(), 1);
    EXPECT_EQ(fx.engine.position_state(kBtc)->realized_pnl, 20.0);
    EXPECT_EQ(fx.engine.position(kBtc), 0.0);
    ASSERT_EQ(r.equity_curve.size(), 2u);
    EXPECT_NEAR(r.equity_curve[0].nav, 9999.8, 1e-9);
    EXPECT_EQ(r.fills, 2u);
    EXPECT_EQ(r.orders_accepted, 2u);
}

// Fills of 1 at 100 and 1 at 110 average 105, and selling 0.5 at 120 realizes 7.5. In the flip, a
// sale of 3 at 90 closes 1 for -10 and opens a short of 2 at 90, carrying the whole 0.27 fee of
// that sale.
TEST(BacktestEngine, PositionCasesAddReduceFlipAndDustClose) {
    Fixture fx;
    fx.order(kBtc, Side::Buy, 1, 1, {fill(100, 1), fill(110, 1)});
    fx.order(kBtc, Side::Sell, 0.5, 2, {fill(120, 0.5)});
    fx.engine.run();
    const PositionState* p = fx.engine.position_state(kBtc);
    EXPECT_EQ(p->quantity, 1.5);
    EXPECT_EQ(p->avg_price, 105.0);
    EXPECT_DOUBLE_EQ(p->realized_pnl, 7.5);

    Fixture flip;
    flip.order(kEth, Side::Buy, 1, 1, {fill(100, 1)});
    flip.order(kEth, Side::Sell, 3, 2, {fill(90, 3)});
    RunResult r = flip.engine.run();
    p = flip.engine.position_state(kEth);
    EXPECT_EQ(p->quantity, -2.0);
    EXPECT_EQ(p->avg_price, 90.0);
    EXPECT_NEAR(p->fees, 0.27, 1e-12);  // the whole second fee
    EXPECT_EQ(p->side, Side::Sell);
    ASSERT_EQ(r.trades.size(), 1u);
    EXPECT_EQ(r.trades[0].quantity, 1.0);
    EXPECT_EQ(r.trades[0].realized_pnl, -10'000'000);
    EXPECT_EQ(r.trades[0].net_quantity, -1'000'000);
    EXPECT_EQ(flip.engine.metrics().losses(), 1);

    Fixture dust;
    // The 5e-10 left over after selling 1 counts as zero, so the position closes.
    dust.order(kBtc, Side::Buy, 1, 1, {fill(100, 1 + 5e-10)});
    dust.order(kBtc, Side::Sell, 1, 2, {fill(100, 1)});
    dust.engine.run();
    EXPECT_EQ(dust.engine.position(kBtc), 0.0);
}

// The fills carry the default wall timestamp, while the curve, trade and fill records show the
// order events' times, 500 and 900.
TEST(BacktestEngine, AccountingUsesTheEngineClockNotTheFillWallClock) {
    Fixture fx;
    fx.order(kBtc, Side::Buy, 1, 500, {fill(100, 1)});
    fx.order(kBtc, Side::Sell, 1, 900, {fill(101, 1)});
    RunResult r = fx.engine.run();
    EXPECT_EQ(r.equity_curve[0].timestamp_ns, 500);
    EXPECT_EQ(r.equity_curve[1].timestamp_ns, 900);
    EXPECT_EQ(r.trades[0].timestamp_ns, 900);
    EXPECT_EQ(r.fills_detail[0].timestamp_ns, 500);
}

// Each trade record names the closing fill's taker and maker. The sale by order 2 closes against
// maker 502, which bought, and the buyback by order 3 closes against maker 503, which sold.
TEST(BacktestEngine, TradeRecordsNameTheBuyingAndSellingOrders) {
    Fixture fx;
    fx.order(kBtc, Side::Buy, 1, 1, {fill(100, 1, /*maker=*/501)});   // taker id 1 buys
    fx.order(kBtc, Side::Sell, 2, 2, {fill(100, 2, /*maker=*/502)});  // taker id 2 sells: close 1, open short 1
    fx.order(kBtc, Side::Buy, 1, 3, {fill(100, 1, /*maker=*/503)});   // taker id 3 buys back
    RunResult r = fx.engine.run();
    ASSERT_EQ(r.trades.size(), 2u);
    EXPECT_EQ(r.trades[0].buyer_order_id, 502u);
    EXPECT_EQ(r.trades[0].seller_order_id, 2u);
    EXPECT_EQ(r.trades[1].buyer_order_id, 3u);
    EXPECT_EQ(r.trades[1].seller_order_id, 503u);
}

TEST(BacktestEngine, UnmarkedPositionsAreValuedAtTheirOwnLastFillPrice) {
    Fixture fx(1000);
    fx.order(kBtc, Side::Buy, 1, 1, {fill(100, 1)});
    fx.order(kEth, Side::Buy, 1, 2, {fill(10, 1)});
    RunResult r = fx.engine.run();
    // ETH's fill must not revalue the BTC position at 10 (fees were 0.1 and 0.01).
    EXPECT_NEAR(r.equity_curve[1].nav, 1000 - 100.1 - 10.01 + 100 + 10, 1e-9);
}

TEST(BacktestEngine, CancelTakesTheOrderOffTheBookAndCountsOnlyRealCancels) {
    Fixture fx;
    fx.script.rest_next = 1;
    fx.order(kBtc, Side::Buy, 1, 1, {});  // rests as id 1
    // The first cancel of id 1 succeeds, the repeat and id 99 find nothing, and the count stays at
    // 1. There are 4 events processed, the order and three cancels.
    for (uint64_t id : {1ull, 1ull, 99ull}) {
        kelvo_core::OrderEvent e;
        e.timestamp_ns = 2;
        e.order_id = id;
        e.action = kelvo_core::OrderCancelled{id};
        fx.engine.push(std::move(e));
    }
    RunResult r = fx.engine.run();
    EXPECT_EQ(r.orders_accepted, 1u);
    EXPECT_EQ(r.orders_cancelled, 1u);
    EXPECT_EQ(r.events_processed, 4u);
    EXPECT_EQ(fx.script.active, 0u);
}

TEST(BacktestEngine, DrawdownPercentIsMeasuredFromThePeakOfEachDrop) {
    Fixture fx(100'000);
    fx.mark(kBtc, 1, 1);  // no positions: NAV = cash
    RunResult base = fx.engine.run();
    EXPECT_EQ(base.max_drawdown, 0.0);
    // Drive the curve through 100k, 50k (a 50% drop), 200k, 120k (a 40% drop worth more money).
    Fixture d(0);
    d.order(kBtc, Side::Buy, 1, 1, {fill(0, 1)});  // a position of 1 bought at 0, fee 0
    for (auto [ts, px] : std::vector<std::pair<int64_t, double>>{{2, 100'000}, {3, 50'000}, {4, 200'000}, {5, 120'000}})
        d.mark(kBtc, px, ts);
    RunResult r = d.engine.run();
    EXPECT_EQ(r.max_drawdown, 80'000.0);
    EXPECT_EQ(r.nav_peak, 200'000.0);
    EXPECT_DOUBLE_EQ(r.max_drawdown_pct, 0.5);
}

TEST(BacktestEngine, FundingScheduleAnchorsAtItsFirstBarAndSettlesEachInterval) {
    Fixture fx;
    // The interval is 100 and the rate 0.0001; an interval of 0 is rejected. The first bar at 350
    // only anchors the schedule. The bar at 655 queues 450, 550 and 650, and re-enabling at 900
    // adds 750 and 850.
    kelvo_core::FundingSchedule s{kBtcSwap, 100, 0.0001, true};
    EXPECT_EQ(fx.engine.with_funding_schedule(kelvo_core::FundingSchedule{kBtcSwap, 0, 0.1, true}),
              ConfigError::NonPositiveFundingInterval);
    EXPECT_EQ(fx.engine.funding_schedule(kBtcSwap), nullptr);
    EXPECT_FALSE(fx.engine.with_funding_schedule(s).has_value());
    fx.engine.set_clock(1'700'000'000'000'000'350);
    fx.engine.begin_bar(kBtcSwap, 100);
    EXPECT_EQ(fx.engine.queue().size(), 0u);
    fx.engine.set_clock(1'700'000'000'000'000'655);
    fx.engine.begin_bar(kBtcSwap, 100);
    ASSERT_EQ(fx.engine.queue().size(), 3u);
    EXPECT_EQ(fx.engine.queue().peek_timestamp(), 1'700'000'000'000'000'450);
    // Disabled and re-enabled: resumes from the last settlement (650).
    fx.engine.with_funding_schedule_disable(kBtcSwap);
    fx.engine.set_clock(1'700'000'000'000'000'900);
    fx.engine.begin_bar(kBtcSwap, 100);
    EXPECT_EQ(fx.engine.queue().size(), 3u);
    fx.engine.with_funding_schedule(s);
    fx.engine.begin_bar(kBtcSwap, 100);
    EXPECT_EQ(fx.engine.queue().size(), 5u);  // 750 and 850
}

TEST(BacktestEngine, FundingChargesLongsAtThePositiveRate) {
    Fixture fx;
    fx.engine.set_fee_config({0.0});
    fx.order(kBtcSwap, Side::Buy, 2, 1, {fill(100, 2)});
    // A long of 2 at price 100 is 200 notional, which at 0.0001 pays 0.02. Fees are zero here. The
    // spot event still counts as processed and sets the final time to 3.
    fx.engine.push(kelvo_core::FundingEvent{kBtcSwap, 0.0001, 100, 2});
    fx.engine.push(kelvo_core::FundingEvent{kBtc, 0.5, 100, 3});  // spot: ignored
    RunResult r = fx.engine.run();
    EXPECT_NEAR(r.total_funding_pnl, -0.02, 1e-12);
    EXPECT_NEAR(fx.engine.cash(), 10'000 - 200 - 0.02, 1e-9);
    EXPECT_EQ(r.events_processed, 3u);
    EXPECT_EQ(r.final_time_ns, 3);
}

TEST(BacktestEngine, SharpeNeedsTwoReturnsAndWarnsBelowThirty) {
    std::vector<kelvo_core::log::Event> seen;
    kelvo_core::log::set_sink([&](const kelvo_core::log::Event& e) {
        if (e.level == kelvo_core::log::Level::Warn) seen.push_back(e);
    });
    Fixture one;
    // Two fills give one return, too few for a Sharpe ratio, so it stays 0 with no warning. The
    // eleven one-fill orders below yield fewer than thirty returns and one warning. The sink is
    // reset before the assertions so a failure cannot leave it capturing.
    one.order(kBtc, Side::Buy, 1, 1, {fill(100, 1), fill(101, 1)});  // two fills: one return
    EXPECT_EQ(one.engine.run().sharpe_ratio, 0.0);
    EXPECT_TRUE(seen.empty());
    Fixture many;
    double px = 100;
    for (int i = 0; i < 11; ++i) many.order(kBtc, Side::Buy, 1, i, {fill(px += (i % 3) - 0.7, 1)});
    RunResult r = many.engine.run();
    kelvo_core::log::set_sink({});
    EXPECT_NE(r.sharpe_ratio, 0.0);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(BacktestEngine, ResultsDoNotChangeWhenTheEngineGoesOn) {
    Fixture fx;
    fx.mark(kBtc, 100, 5);
    RunResult first = fx.engine.run();
    // The mark at the same timestamp rewrites the engine's last point, but `first` keeps its own
    // single point at 10,000.
    fx.mark(kBtc, 90, 5);  // same timestamp: the engine rewrites its last point
    fx.order(kBtc, Side::Buy, 1, 6, {fill(100, 1)});
    RunResult second = fx.engine.run();
    ASSERT_EQ(first.equity_curve.size(), 1u);
    EXPECT_EQ(first.equity_curve[0].nav, 10'000.0);
    EXPECT_EQ(second.equity_curve.size(), 2u);
    RunResult again = fx.engine.run();  // nothing queued: same figures, nothing consumed
    EXPECT_EQ(again.events_processed, second.events_processed);
    EXPECT_EQ(again.final_nav, second.final_nav);
}

TEST(BacktestEngine, ForcedLiquidationClosesOpenPositionsWithItsOwnIds) {
    Fixture fx;
    fx.engine.set_force_liquidate(true);
    fx.order(kBtc, Side::Buy, 1, 1, {fill(100, 1)});
    fx.order(kEth, Side::Sell, 2, 2, {fill(10, 2)});
    // Liquidation orders do not go through Fixture::order, so their answers are queued directly: a
    // sale closes the BTC long and a buy closes the ETH short, under ids counted from
    // kLiquidationOrderIdBase.
    fx.script.answers.push_back({fill(100, 1)});
    fx.script.answers.push_back({fill(10, 2)});
    RunResult r = fx.engine.run();
    ASSERT_EQ(fx.script.submitted.size(), 4u);
    EXPECT_EQ(fx.script.submitted[2].id, kLiquidationOrderIdBase);
    EXPECT_EQ(fx.script.submitted[2].side, Side::Sell);
    EXPECT_EQ(fx.script.submitted[3].id, kLiquidationOrderIdBase + 1);
    EXPECT_EQ(fx.script.submitted[3].side, Side::Buy);
    EXPECT_TRUE(r.positions.empty());
    EXPECT_EQ(r.orders_accepted, 4u);
}

TEST(BacktestEngine, RebalanceOrdersTheDifferenceOncePerBar) {
    Fixture fx;
    fx.engine.set_target_position(kBtc, 1.0);
    // 0.1 is passed as the auto-rebalance setting. The first bar buys the difference of 1 under
    // kRebalanceOrderIdBase, and a second rebalance within the same bar orders nothing. The next
    // bar sells back to 0 under the next id.
    fx.engine.with_auto_rebalance(0.1);
    fx.script.answers.push_back({fill(100, 1)});
    fx.engine.begin_bar(kBtc, 100);
    EXPECT_EQ(fx.engine.position(kBtc), 1.0);
    ASSERT_EQ(fx.script.submitted.size(), 1u);
    EXPECT_EQ(fx.script.submitted[0].id, kRebalanceOrderIdBase);
    fx.engine.set_target_position(kBtc, 0.0);
    EXPECT_EQ(fx.engine.rebalance_to_target(0.5), 0u);  // already rebalanced this bar
    fx.script.answers.push_back({fill(100, 1)});
    fx.engine.begin_bar(kBtc, 100);
    EXPECT_EQ(fx.script.submitted[1].id, kRebalanceOrderIdBase + 1);
    EXPECT_EQ(fx.script.submitted[1].side, Side::Sell);
    EXPECT_EQ(fx.engine.run().rebalances_triggered, 2u);
}

TEST(BacktestEngine, SpotFundingIsIgnoredWithATraceEventButStillMovesTheClock) {
    std::vector<kelvo_core::log::Event> seen;
    kelvo_core::log::set_sink([&](const kelvo_core::log::Event& e) { seen.push_back(e); });
    Fixture fx;
    // A funding event for a spot instrument changes no cash and adds no equity point, yet it still
    // sets the final time to 42 and emits a single trace event naming the instrument.
    fx.engine.push(kelvo_core::FundingEvent{kBtc, 0.5, 100, 42});
    RunResult r = fx.engine.run();
    kelvo_core::log::set_sink({});
    EXPECT_EQ(r.events_processed, 1u);
    EXPECT_EQ(r.final_time_ns, 42);
    EXPECT_EQ(r.total_funding_pnl, 0.0);
    EXPECT_TRUE(r.equity_curve.empty());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, kelvo_core::log::Level::Trace);
    EXPECT_EQ(seen[0].target, "kelvo_backtest::engine");
    ASSERT_EQ(seen[0].fields.size(), 1u);
    EXPECT_EQ(seen[0].fields[0].key, "instrument");
    EXPECT_EQ(seen[0].fields[0].value, kBtc.debug());
}

TEST(BacktestEngine, EachLiquidatingRunNumbersItsOrdersFromTheSameBase) {
    Fixture fx;
    fx.engine.set_force_liquidate(true);
    fx.order(kBtc, Side::Buy, 1, 1, {fill(100, 1)});
    // With no answer queued, the liquidation gets no fill. The next run's liquidation again uses
    // kLiquidationOrderIdBase, so submissions 1 and 2 share an id.
    fx.engine.run();  // the liquidation finds no liquidity: the position stays open
    fx.script.answers.push_back({fill(100, 1)});
    fx.mark(kBtc, 100, 2);
    RunResult r = fx.engine.run();
    ASSERT_EQ(fx.script.submitted.size(), 3u);
    EXPECT_EQ(fx.script.submitted[1].id, kLiquidationOrderIdBase);
    EXPECT_EQ(fx.script.submitted[2].id, kLiquidationOrderIdBase);
    EXPECT_TRUE(r.positions.empty());
}
