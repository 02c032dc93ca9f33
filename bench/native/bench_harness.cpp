// Harness hot paths: the circuit breaker's check (one relaxed load) and BLAKE3 over 64 KiB and 100-byte inputs.
// legend: BM_Blake3/N = one digest of N bytes (bytes_per_second is the throughput); BM_BreakerCheck = one check()
#include "harness/blake3.hpp"
#include "harness/circuit_breaker.hpp"

#include <benchmark/benchmark.h>

#include <string>

static void BM_BreakerCheck(benchmark::State& state) {
    kelvo_harness::CircuitBreaker b(kelvo_harness::BreakerConfig{});
    for (auto _ : state) benchmark::DoNotOptimize(b.allows_trading());
}
BENCHMARK(BM_BreakerCheck);

static void BM_Blake3(benchmark::State& state) {
    std::string data(size_t(state.range(0)), '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i % 251);
    for (auto _ : state) benchmark::DoNotOptimize(kelvo_harness::blake3::hash<32>(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Blake3)->Arg(100)->Arg(65536);
