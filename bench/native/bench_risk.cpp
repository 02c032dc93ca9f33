// The risk engine's pre-trade check on prebuilt core objects: an order against a three-position portfolio, the
// common path where every check runs and the order is allowed, and the metrics of a full 252-value PnL window.
#include "risk/engine.hpp"

#include <benchmark/benchmark.h>

namespace {

kelvo_core::Portfolio three_positions() {
    kelvo_core::Portfolio p(kelvo_core::Currency("USDT"), 0.001);
    p.deposit(kelvo_core::Currency("USDT"), 250'000.0);
    auto add = [&](const char* base, double q, double price) {
        kelvo_core::Position pos;
        pos.instrument = kelvo_core::Instrument::spot(kelvo_core::Symbol(base), kelvo_core::Symbol("USDT"));
        pos.quantity = q;
        pos.avg_cost = price;
        pos.market_price = price;
        pos.symbol = std::string(base) + "/USDT";
        pos.is_short = q < 0;
        p.add_position(std::move(pos));
    };
    add("BTC", 1.5, 42'000.0);
    add("ETH", -10.0, 2'250.0);
    add("SOL", 300.0, 101.5);
    return p;
}

kelvo_core::Order limit_buy() {
    return kelvo_core::Order::spot(7, kelvo_core::Symbol("BTC"), kelvo_core::Symbol("USDT"), kelvo_core::Side::Buy,
                                   kelvo_core::OrderType::limit(kelvo_core::Price{42'000.0}), 0.25,
                                   kelvo_core::TimeInForce::GTC);
}

void BM_RiskCheckOrder(benchmark::State& state) {
    kelvo_risk::DefaultRiskEngine engine(kelvo_risk::RiskConfig{});
    engine.update_daily_pnl(100.0);  // a positive peak, so the drawdown step runs too
    const auto portfolio = three_positions();
    const auto order = limit_buy();
    for (auto _ : state) {
        auto r = engine.check_order(order, portfolio);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RiskMetricsFullWindow(benchmark::State& state) {
    kelvo_risk::RiskConfig config;
    config.max_daily_loss = 1e18;
    kelvo_risk::DefaultRiskEngine engine(config);
    for (int i = 0; i < 300; ++i) engine.update_daily_pnl(((i * 7919) % 201 - 100) * 1.5);
    const auto portfolio = three_positions();
    for (auto _ : state) {
        auto m = engine.get_metrics(portfolio);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RiskCheckOrder);
BENCHMARK(BM_RiskMetricsFullWindow);
