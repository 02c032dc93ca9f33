// Exact decimal arithmetic: add, multiply and divide on typical ledger values and on wide operands.
// legend: one 96-bit decimal operation per iteration; *Wide = operands near the 28-digit limit; LedgerFill = the
// arithmetic of one ledger fill (cash, position quantity, then a weighted average or a realised profit)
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

// The checked arithmetic of one fill on a position of a few units that keeps growing, as the ledger does it: buys
// of 0.125 re-average the entry price (a long quotient), sells of 0.2 realise profit against it.
void BM_DecimalLedgerFill(benchmark::State& state) {
    using kelvo_core::checked_add;
    using kelvo_core::checked_div;
    using kelvo_core::checked_mul;
    using kelvo_core::checked_sub;
    const Decimal fee = D("0.01"), buy = D("0.125"), sell = D("-0.2");
    Decimal cash = D("100000000000"), qty, avg, pnl;
    int64_t i = 0;
    for (auto _ : state) {
        const Decimal price = Decimal::from_parts(6500000 + (i % 97) * 50, 2, false);
        const Decimal q = i % 3 != 2 ? buy : sell;
        ++i;
        const Decimal size = q.abs();
        const Decimal notional = *checked_mul(price, size);
        cash = q.negative() ? *checked_add(cash, *checked_sub(notional, fee))
                            : *checked_sub(cash, *checked_add(notional, fee));
        const Decimal next = *checked_add(qty, q);
        if (qty.is_zero() || qty.negative() == q.negative())
            avg = *checked_div(*checked_add(*checked_mul(qty.abs(), avg), notional), *checked_add(qty.abs(), size));
        else
            pnl = *checked_add(pnl, *checked_mul(size, *checked_sub(price, avg)));
        qty = next;
    }
    benchmark::DoNotOptimize(cash);
    benchmark::DoNotOptimize(pnl);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DecimalAdd);
BENCHMARK(BM_DecimalMul);
BENCHMARK(BM_DecimalDiv);
BENCHMARK(BM_DecimalAddWide);
BENCHMARK(BM_DecimalMulWide);
BENCHMARK(BM_DecimalDivWide);
BENCHMARK(BM_DecimalLedgerFill);
