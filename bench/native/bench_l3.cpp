// Multi-asset engine hot paths: continuous submissions spread over 100 registered instruments, and the call auction
// over a queue of n orders of one instrument (price discovery and allocation are O(n log n)).
// legend: BM_RunAuction/N = N queued orders in one call auction (ms per auction); continuous submits span 100 instruments
#include "backtest/matching/l3/engine_l3.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using kelvo_backtest::l3::MultiAssetMatchingEngine;
using kelvo_backtest::l3::BatchMode;
using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::OrderType;
using kelvo_core::Price;
using kelvo_core::Side;
using kelvo_core::Symbol;
using kelvo_core::TimeInForce;

std::vector<Instrument> instruments(int n) {
    std::vector<Instrument> out;
    for (int i = 0; i < n; ++i) out.push_back(Instrument::spot(Symbol("A" + std::to_string(i)), Symbol("USDT")));
    return out;
}

// Alternating buys and sells around 100 that partly cross, so books both rest and fill.
Order order_for(uint64_t id, const Instrument& inst) {
    Side side = id % 2 ? Side::Buy : Side::Sell;
    double price = 100.0 + double((id * 7919) % 21) / 10.0 - 1.0;
    return Order::for_instrument(id, inst, side, OrderType::limit(Price(price)), 1.0 + double(id % 3),
                                 TimeInForce::GTC);
}

void BM_ContinuousSubmit100Instruments(benchmark::State& state) {
    auto insts = instruments(100);
    MultiAssetMatchingEngine engine;
    for (const auto& i : insts) engine.register_instrument(i);
    uint64_t id = 0;
    for (auto _ : state) {
        auto r = engine.submit(order_for(id, insts[id % insts.size()]));
        benchmark::DoNotOptimize(r);
        ++id;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContinuousSubmit100Instruments);

void BM_RunAuction(benchmark::State& state) {
    const auto n = (uint64_t)state.range(0);
    auto insts = instruments(1);
    std::vector<Order> queue;
    for (uint64_t id = 0; id < n; ++id) queue.push_back(order_for(id, insts[0]));
    for (auto _ : state) {
        state.PauseTiming();
        MultiAssetMatchingEngine engine;
        engine.register_instrument(insts[0]);
        engine.set_batch_mode(BatchMode::Auction);
        for (const auto& o : queue) engine.submit(o);
        state.ResumeTiming();
        auto r = engine.run_auction(insts[0]);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_RunAuction)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
