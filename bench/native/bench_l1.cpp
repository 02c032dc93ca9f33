// Level-1 matcher throughput: resting limit inserts, market orders that take one level, and deep walks.
// Orders are built untimed in batches (building one reads the clock and copies the instrument, which is the caller's
// cost); each measured operation is one `submit` of a prebuilt order moved into the engine.
// legend: /N on inserts and takes = book size (orders) the operations work against; BM_DeepWalk/N = ask levels walked per market order; BM_CancelNewestFirstOneLevel/N = orders on the one level cancelled newest first; BM_ClearAndSeedLadder/N = ladder levels per side seeded per clear
#include "backtest/matching/l1.hpp"

#include <benchmark/benchmark.h>

#include <vector>

using namespace kelvo_core;
using kelvo_backtest::L1MatchingEngine;
using kelvo_backtest::SubmitResult;

namespace {

const Instrument& btc() {
    static const Instrument i = Instrument::spot(Symbol("BTC"), Symbol("USDT"));
    return i;
}

Order limit(uint64_t id, Side side, double qty, double price) {
    return Order::for_instrument(id, btc(), side, OrderType::limit(Price{price}), qty, TimeInForce::GTC);
}

// Runs `submit` over batches of prebuilt orders; `refill` builds the next batch (and may reset the engine) untimed.
template <class Refill>
void run_batches(benchmark::State& state, L1MatchingEngine& e, Refill refill) {
    std::vector<Order> batch;
    size_t next = 0;
    for (auto _ : state) {
        if (next == batch.size()) {
            state.PauseTiming();
            batch.clear();
            refill(batch);
            next = 0;
            state.ResumeTiming();
        }
        SubmitResult r = e.submit(std::move(batch[next++]));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}


// Buy limits spread over 1,000 price levels below an empty ask side: every order rests. The book is cleared after
// every `range(0)` orders (the book size the inserts work against).
void BM_RestingLimitInserts(benchmark::State& state) {
    const auto kBatch = static_cast<uint64_t>(state.range(0));
    L1MatchingEngine e;
    uint64_t id = 0;
    run_batches(state, e, [&](std::vector<Order>& batch) {
        e.clear_book();  // keeps memory bounded
        for (uint64_t k = 0; k < kBatch; ++k, ++id)
            batch.push_back(limit(id, Side::Buy, 1.0, 100.0 - double(id % 1000) * 0.01));
    });
}
BENCHMARK(BM_RestingLimitInserts)->Arg(10'000)->Arg(100'000);

// Inserts at a single price (one level, queue growth only).
void BM_RestingLimitInsertsOneLevel(benchmark::State& state) {
    const auto kBatch = static_cast<uint64_t>(state.range(0));
    L1MatchingEngine e;
    uint64_t id = 0;
    run_batches(state, e, [&](std::vector<Order>& batch) {
        e.clear_book();
        for (uint64_t k = 0; k < kBatch; ++k) batch.push_back(limit(++id, Side::Buy, 1.0, 99.0));
    });
}
BENCHMARK(BM_RestingLimitInsertsOneLevel)->Arg(10'000)->Arg(100'000);

// Market buys, each taking the whole of the best ask level (one maker per level); a ladder of `range(0)` levels is
// rebuilt untimed when it is used up.
void BM_MarketTakeOneLevel(benchmark::State& state) {
    const auto kBatch = static_cast<uint64_t>(state.range(0));
    L1MatchingEngine e;
    uint64_t id = 0;
    run_batches(state, e, [&](std::vector<Order>& batch) {
        e.clear_book();
        for (uint64_t k = 0; k < kBatch; ++k) e.submit(limit(++id, Side::Sell, 1.0, 100.0 + double(k) * 0.01));
        for (uint64_t k = 0; k < kBatch; ++k)
            batch.push_back(Order::for_instrument(++id, btc(), Side::Buy, OrderType::market(), 1.0, TimeInForce::IOC));
    });
}
BENCHMARK(BM_MarketTakeOneLevel)->Arg(10'000)->Arg(100'000);

// Market buys walking `levels` ask levels of one maker each; the ladder is rebuilt untimed before each walk.
void BM_DeepWalk(benchmark::State& state) {
    const auto levels = static_cast<uint64_t>(state.range(0));
    L1MatchingEngine e;
    uint64_t id = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.clear_book();
        for (uint64_t k = 0; k < levels; ++k) e.submit(limit(++id, Side::Sell, 1.0, 100.0 + double(k) * 0.01));
        Order taker = Order::for_instrument(++id, btc(), Side::Buy, OrderType::market(), double(levels),
                                            TimeInForce::IOC);
        state.ResumeTiming();
        SubmitResult r = e.submit(std::move(taker));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fills/s"] = benchmark::Counter(double(state.iterations() * levels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeepWalk)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

// Cancels by id on one level holding range(0) resting orders, newest first (the order a strategy withdraws a
// ladder it just placed). Refilling the level is untimed; each measured operation is one `cancel`.
void BM_CancelNewestFirstOneLevel(benchmark::State& state) {
    const auto kOrders = static_cast<uint64_t>(state.range(0));
    L1MatchingEngine e;
    uint64_t next = 0;
    for (auto _ : state) {
        if (next == 0) {
            state.PauseTiming();
            e.clear_book();
            for (uint64_t id = 1; id <= kOrders; ++id) e.submit(limit(id, Side::Buy, 1.0, 100.0));
            next = kOrders;
            state.ResumeTiming();
        }
        bool gone = e.cancel(next--);
        benchmark::DoNotOptimize(gone);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CancelNewestFirstOneLevel)->Arg(1'000)->Arg(40'000);

// A bar-driven backtest's per-bar book work: clear the instrument's book, then seed a fresh ladder of range(0)
// levels a side around a moving mid. Items: seeded orders.
void BM_ClearAndSeedLadder(benchmark::State& state) {
    const auto kLevels = static_cast<uint64_t>(state.range(0));
    L1MatchingEngine e;
    uint64_t id = 1;
    int64_t bar = 0;
    for (auto _ : state) {
        const double mid = 30'000.0 + 0.5 * static_cast<double>(bar++ % 200);
        e.clear_book_for(btc());
        id = e.seed_liquidity(mid, 0.5, kLevels, 100.0, btc(), id);
    }
    benchmark::DoNotOptimize(id);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * kLevels));
}
BENCHMARK(BM_ClearAndSeedLadder)->Arg(5)->Arg(50);
