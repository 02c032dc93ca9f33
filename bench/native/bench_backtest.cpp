// Bar-driven backtest through the native run loop: each bar seeds a fresh 5-level ladder around the bar price, queues
// a few market orders and runs. Reports events per second (items_per_second): every event the loop processes, i.e.
// each bar (begin_bar: reseeding, rebalancing, funding, the bar's NAV sample) and each event dispatched from the
// queue as the engine counts them; `bars_per_second` and `dispatched_per_second` show the two parts. Orders are
// copied from a template built once, so the figure is the engine's, not the cost of building an order from scratch
// (which reads the wall clock for its creation time).
// legend: BM_BarDrivenRun/N = N market orders queued per bar, one run() per bar; BM_BarDrivenStep dispatches by step(); items/s = bars + dispatched events
#include "backtest/engine/backtest_engine.hpp"
#include "backtest/matching/l1.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kelvo_backtest::engine;
using kelvo_core::Instrument;
using kelvo_core::Side;

namespace {

const Instrument kBtc = Instrument::spot(kelvo_core::Symbol("BTC"), kelvo_core::Symbol("USDT"));

// A queued market IOC order on kBtc, built once: each push copies it after `set` has written what differs per order.
class MarketOrderTemplate {
public:
    MarketOrderTemplate()
        : event_(kelvo_core::OrderEvent{0, 0, 0, kelvo_core::OrderSubmitted{kelvo_core::Order::for_instrument(
                                                     0, kBtc, Side::Buy, kelvo_core::OrderType::market(), 0.0,
                                                     kelvo_core::TimeInForce::IOC)}}) {}
    const kelvo_core::Event& set(uint64_t id, Side side, double qty, kelvo_core::Timestamp ts) {
        auto& e = std::get<kelvo_core::OrderEvent>(event_);
        auto& o = std::get<kelvo_core::OrderSubmitted>(e.action).order;
        e.seq = e.order_id = o.id = id;
        e.timestamp_ns = ts;
        o.side = side;
        o.quantity = qty;
        return event_;
    }

private:
    kelvo_core::Event event_;
};

// Items: the bars and the dispatched events; each part also as its own rate.
void report_events(benchmark::State& state, int64_t bars, uint64_t dispatched) {
    state.SetItemsProcessed(bars + static_cast<int64_t>(dispatched));
    state.counters["bars_per_second"] = benchmark::Counter(static_cast<double>(bars), benchmark::Counter::kIsRate);
    state.counters["dispatched_per_second"] =
        benchmark::Counter(static_cast<double>(dispatched), benchmark::Counter::kIsRate);
}

void BM_BarDrivenRun(benchmark::State& state) {
    const int orders_per_bar = static_cast<int>(state.range(0));
    BacktestEngineConfig config;
    config.initial_cash = 1e9;
    config.matching_engine = std::make_unique<kelvo_backtest::L1MatchingEngine>();
    BacktestEngine engine(std::move(config), kelvo_core::EventQueue());
    engine.with_seed_liquidity({0.5, 5, 100.0});

    MarketOrderTemplate order;
    uint64_t id = 1;
    int64_t bar = 0;
    const uint64_t events_before = engine.stats().events_processed;
    for (auto _ : state) {
        const kelvo_core::Timestamp ts = 1'700'000'000'000'000'000 + bar * 60'000'000'000;
        const double price = 30'000.0 + 500.0 * std::sin(static_cast<double>(bar) * 0.01);
        engine.set_clock(ts);
        engine.begin_bar(kBtc, price);
        for (int k = 0; k < orders_per_bar; ++k) {
            engine.push(order.set(id++, k % 2 == 0 ? Side::Buy : Side::Sell, 0.5 + 0.1 * (k % 3), ts + k));
        }
        RunResult r = engine.run();
        benchmark::DoNotOptimize(r.final_nav);
        ++bar;
    }
    report_events(state, bar, engine.stats().events_processed - events_before);
    state.counters["fills"] = static_cast<double>(engine.stats().fills);
}
BENCHMARK(BM_BarDrivenRun)->Arg(4)->Arg(16);

// The same, dispatching with single steps (no result per bar).
void BM_BarDrivenStep(benchmark::State& state) {
    BacktestEngineConfig config;
    config.initial_cash = 1e9;
    config.matching_engine = std::make_unique<kelvo_backtest::L1MatchingEngine>();
    BacktestEngine engine(std::move(config), kelvo_core::EventQueue());
    engine.with_seed_liquidity({0.5, 5, 100.0});
    MarketOrderTemplate order;
    uint64_t id = 1;
    int64_t bar = 0;
    for (auto _ : state) {
        const kelvo_core::Timestamp ts = bar * 60'000'000'000;
        engine.set_clock(ts);
        engine.begin_bar(kBtc, 30'000.0 + static_cast<double>(bar % 100));
        for (int k = 0; k < 4; ++k) engine.push(order.set(id++, k % 2 == 0 ? Side::Buy : Side::Sell, 0.7, ts + k));
        while (engine.step()) {
        }
        ++bar;
    }
    report_events(state, bar, engine.stats().events_processed);
}
BENCHMARK(BM_BarDrivenStep);

}  // namespace
