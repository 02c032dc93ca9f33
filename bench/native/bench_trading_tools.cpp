// The trading tools' hot paths: a direct placement on the mock (text in, text out, one thread), an order request
// read from text and written back beside nlohmann's parse + dump of the same text, and one metrics recording.
// legend: Direct = place-order tool on the mock, text in/out; ReadWrite vs NlohmannParseDump = same text (typical order; with a 2-key extras)
#include "llm/trading/metrics.hpp"
#include "llm/trading/mock.hpp"
#include "llm/trading/place_order_tool.hpp"
#include "llm/trading/types.hpp"
#include "net/asio.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

namespace tr = kelvo_llm::trading;

// A typical model-written order, and the same with a strategy note in extras (an object the reader must build).
const std::string kTypical =
    R"({"symbol":"BTC-USDT","side":"Buy","quantity":0.001,"order_type":"Limit","price":42000.5})";
const std::string kArgs =
    R"({"symbol":"BTC-USDT","side":"Buy","quantity":0.001,"order_type":"Limit","price":42000.5,"stop_loss":null,)"
    R"("take_profit":45000.0,"time_in_force":"GTC","extras":{"strategy":"mean_reversion","confidence":0.82}})";

void BM_PlaceOrderToolDirectMock(benchmark::State& state) {
    kelvo_net::Runtime rt;
    tr::RiskLimits risk;
    risk.max_order_notional = 1e9;
    risk.max_position_abs = 1e9;
    risk.allowed_symbols = std::vector<std::string>{"BTC-USDT", "ETH-USDT"};
    auto make = [&] {
        return std::make_unique<tr::PlaceOrderTool>(
            std::make_shared<tr::MockTradingBackend>(), tr::ExecutionMode::Direct, risk,
            std::make_shared<tr::DailyCounter>());
    };
    auto tool = make();
    int64_t n = 0;
    for (auto _ : state) {
        auto r = kelvo_net::block_on(rt, tool->execute(kArgs));
        benchmark::DoNotOptimize(r);
        // The mock's order log grows with every fill: start a fresh one now and then.
        if (++n % 200000 == 0) {
            state.PauseTiming();
            tool = make();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlaceOrderArgsReadWrite(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = tr::read_place_order_args(text);
        std::string out = tr::write(std::get<tr::PlaceOrderArgs>(r));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NlohmannParseDumpSameText(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto j = nlohmann::ordered_json::parse(text);
        std::string out = j.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TradingMetricsRecordOrder(benchmark::State& state) {
    tr::TradingMetrics m;
    uint64_t latency = 1000;
    for (auto _ : state) {
        m.record_order("BTC-USDT", "Buy", "Filled", "direct", latency++);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PlaceOrderToolDirectMock);
BENCHMARK_CAPTURE(BM_PlaceOrderArgsReadWrite, typical, kTypical);
BENCHMARK_CAPTURE(BM_NlohmannParseDumpSameText, typical, kTypical);
BENCHMARK_CAPTURE(BM_PlaceOrderArgsReadWrite, with_extras, kArgs);
BENCHMARK_CAPTURE(BM_NlohmannParseDumpSameText, with_extras, kArgs);
BENCHMARK(BM_TradingMetricsRecordOrder);
