// Exact decimal arithmetic: add, multiply and divide on typical ledger values and on wide operands.
// legend: one 96-bit decimal operation per iteration; *Wide = operands near the 28-digit limit
#include "core/decimal/decimal.hpp"

#include <benchmark/benchmark.h>

#include <vector>

using kelvo_core::Decimal;

namespace {

Decimal D(const char* t) { return *kelvo_core::parse_decimal(t).value; }

struct Pair {
    Decimal a, b;
};

std::vector<Pair> typical() {
    return {{D("65000.10"), D("0.125")}, {D("999.8"), D("150.50")}, {D("100.66666666666666666666666667"), D("3")},
            {D("-2"), D("90")},          {D("1.5"), D("2.25")},    {D("0.00012"), D("43210.5")}};
}

std::vector<Pair> wide() {
    return {{D("7922816251426433759354.3950335"), D("0.0000000000000000000000000007")},
            {D("1234567890123456789.123456789"), D("98765.4321098765432109876")},
            {D("302"), D("0.0000000000000000000000000003")}};
}

template <class Op>
void run(benchmark::State& state, const std::vector<Pair>& pairs, Op op) {
    size_t i = 0;
    for (auto _ : state) {
        const Pair& p = pairs[i++ % pairs.size()];
        auto r = op(p.a, p.b);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecimalAdd(benchmark::State& s) { run(s, typical(), kelvo_core::checked_add); }
void BM_DecimalMul(benchmark::State& s) { run(s, typical(), kelvo_core::checked_mul); }
void BM_DecimalDiv(benchmark::State& s) { run(s, typical(), kelvo_core::checked_div); }
void BM_DecimalAddWide(benchmark::State& s) { run(s, wide(), kelvo_core::checked_add); }
void BM_DecimalMulWide(benchmark::State& s) { run(s, wide(), kelvo_core::checked_mul); }
void BM_DecimalDivWide(benchmark::State& s) { run(s, wide(), kelvo_core::checked_div); }

}  // namespace

BENCHMARK(BM_DecimalAdd);
BENCHMARK(BM_DecimalMul);
BENCHMARK(BM_DecimalDiv);
BENCHMARK(BM_DecimalAddWide);
BENCHMARK(BM_DecimalMulWide);
BENCHMARK(BM_DecimalDivWide);
