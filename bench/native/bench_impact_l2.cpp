// Submission cost of the impact-aware engine against a plain level-1 engine, the level-2 engine's location lookups
// and modify as the number of indexed orders grows, and its export as the orders per price level grow.
// Each submission round rests one ask at the best price and takes it with a market buy, on a book of `books`
// instruments with 200 levels per side each. "FullView" adds the cost of the whole-engine book view (every book,
// 20 levels per side, merged and sorted) that the impact engine does not build, for comparison.
// legend: */N on Submit = N books of 200 levels a side; L2Location|Modify/N = N orders; L2Export/N/K = K per level
#include "backtest/impact/impacted_engine.hpp"
#include "backtest/impact/models.hpp"
#include "backtest/matching/l1.hpp"
#include "backtest/matching/l2.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::OrderType;
using kelvo_core::Price;
using kelvo_core::Side;
using kelvo_core::Symbol;
using kelvo_core::TimeInForce;

Instrument instrument(int i) { return Instrument::spot(Symbol("A" + std::to_string(i)), Symbol("USDT")); }

template <class Engine>
void seed(Engine& e, int books) {
    uint64_t id = 1'000'000;
    for (int b = 0; b < books; ++b) id = e.seed_liquidity(1000.0, 1.0, 200, 5.0, instrument(b), id);
}

template <class Engine>
void round_trip(Engine& e, const Instrument& inst, uint64_t& id) {
    e.submit(Order::for_instrument(id++, inst, Side::Sell, OrderType::limit(Price(1000.5)), 1.0, TimeInForce::GTC));
    benchmark::DoNotOptimize(
        e.submit(Order::for_instrument(id++, inst, Side::Buy, OrderType::market(), 1.0, TimeInForce::GTC)));
}

std::unique_ptr<kelvo_core::ImpactModel> linear() {
    return kelvo_backtest::impact::create_model(kelvo_backtest::impact::LinearConfig{0.1, 10, 0.7})
        .model;
}

void BM_L1Submit(benchmark::State& st) {
    kelvo_backtest::L1MatchingEngine e;
    seed(e, static_cast<int>(st.range(0)));
    Instrument inst = instrument(0);
    uint64_t id = 1;
    for (auto _ : st) round_trip(e, inst, id);
    st.SetItemsProcessed(st.iterations() * 2);
}

void BM_ImpactSubmit(benchmark::State& st) {
    kelvo_backtest::impact::ImpactedMatchingEngine e(linear());
    seed(e, static_cast<int>(st.range(0)));
    Instrument inst = instrument(0);
    uint64_t id = 1;
    for (auto _ : st) round_trip(e, inst, id);
    st.SetItemsProcessed(st.iterations() * 2);
}

void BM_ImpactSubmitFullView(benchmark::State& st) {
    kelvo_backtest::impact::ImpactedMatchingEngine e(linear());
    seed(e, static_cast<int>(st.range(0)));
    Instrument inst = instrument(0);
    uint64_t id = 1;
    for (auto _ : st) {
        benchmark::DoNotOptimize(e.snapshot_with_offset(0));
        e.submit(Order::for_instrument(id++, inst, Side::Sell, OrderType::limit(Price(1000.5)), 1.0, TimeInForce::GTC));
        benchmark::DoNotOptimize(e.snapshot_with_offset(0));
        benchmark::DoNotOptimize(
            e.submit(Order::for_instrument(id++, inst, Side::Buy, OrderType::market(), 1.0, TimeInForce::GTC)));
    }
    st.SetItemsProcessed(st.iterations() * 2);
}

// n indexed orders alternating buy and sell, `per_level` of them at each price level of their side (levels 0.01
// apart).
kelvo_backtest::l2::L2MatchingEngine indexed_engine(int64_t n, int64_t per_level = 1) {
    std::vector<kelvo_backtest::l2::OrderBookEntry> entries;
    entries.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        bool buy = i % 2 == 0;
        double step = 0.01 * static_cast<double>(i / 2 / per_level + 1);
        double price = buy ? 1000.0 - step : 1000.0 + step;
        entries.push_back({static_cast<uint64_t>(i + 1), buy ? Side::Buy : Side::Sell, price, 2.0, 0.0});
    }
    return kelvo_backtest::l2::L2MatchingEngine::from_entries(std::move(entries), instrument(0));
}

void BM_L2Location(benchmark::State& st) {
    auto e = indexed_engine(st.range(0));
    uint64_t n = static_cast<uint64_t>(st.range(0));
    uint64_t k = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(e.location(k % n + 1));
        k += 7919;
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_L2Modify(benchmark::State& st) {
    auto e = indexed_engine(st.range(0));
    uint64_t n = static_cast<uint64_t>(st.range(0));
    uint64_t k = 0;
    for (auto _ : st) {
        uint64_t id = k % n + 1;
        double price = e.location(id)->price;
        // Moves the order by a tenth of a tick and back on the next visit: it stays on its own side.
        double delta = (k / n) % 2 == 0 ? 0.001 : -0.001;
        benchmark::DoNotOptimize(e.modify(id, price + (id % 2 == 1 ? -delta : delta), std::nullopt));
        k += 7919;
    }
    st.SetItemsProcessed(st.iterations());
}

// The whole export of n indexed orders; the cost per order should not grow with the orders per level.
void BM_L2Export(benchmark::State& st) {
    auto e = indexed_engine(st.range(0), st.range(1));
    for (auto _ : st) benchmark::DoNotOptimize(e.export_entries());
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

BENCHMARK(BM_L1Submit)->Arg(1)->Arg(50);
BENCHMARK(BM_ImpactSubmit)->Arg(1)->Arg(50);
BENCHMARK(BM_ImpactSubmitFullView)->Arg(1)->Arg(50);
BENCHMARK(BM_L2Location)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_L2Modify)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_L2Export)->Args({100'000, 1})->Args({100'000, 10'000})->Unit(benchmark::kMillisecond);

}  // namespace
