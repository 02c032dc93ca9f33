// Request signing and building: a Binance signed order query (timestamp, HMAC-SHA256, hex) and an OKX header set
// (timestamp text, pre-hash, HMAC-SHA256, Base64, the four headers). The keyed HMAC states are prepared once per
// adapter, so each signature costs only the message's own SHA-256 blocks.
#include "exchange/adapters/binance.hpp"
#include "exchange/adapters/okx.hpp"
#include "exchange/query.hpp"
#include "exchange/sign/binance.hpp"

#include <benchmark/benchmark.h>

using namespace kelvo_exchange;

namespace {

// One config serves both adapters; the passphrase is set for OKX's headers and the adapters are
// created outside the timed loops, so their prepared HMAC states cost nothing per iteration.
ExchangeConfig config() {
    ExchangeConfig c;
    c.api_key = kelvo_net::Secret("vmPLEP7gr2FT1KVMc9BdGHoEl7iYO1ncxt0AvVooNUSi1anPtm13s5Jv54oqMd1P");
    c.api_secret = kelvo_net::Secret("NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v");
    c.passphrase = kelvo_net::Secret("passphrase");
    c.rest_base_url = "https://api.exchange.test";
    return c;
}

// Times the whole path: building the query with chained adds each iteration, then signed_query,
// which supplies its own timestamp.
void BM_BinanceSignedOrderQuery(benchmark::State& state) {
    auto a = std::get<0>(binance::BinanceAdapter::create(config()));
    for (auto _ : state) {
        Query q;
        q.add("symbol", "BTCUSDT").add("side", "BUY").add("type", "LIMIT").add("timeInForce", "GTC");
        q.add("quantity", "0.010").add("price", "65000.10");
        q.add("newClientOrderId", "0190a3f5-6c2e-7b41-8d3e-1f2a3b4c5d6e");
        std::string signed_query = a->signed_query(q.text());
        benchmark::DoNotOptimize(signed_query);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinanceSignedOrderQuery);

void BM_BinanceSignQueryOnly(benchmark::State& state) {
    auto a = std::get<0>(binance::BinanceAdapter::create(config()));
    const std::string q = "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.010&price=65000.10";
    // The timestamp advances each iteration, so every signed message differs; unlike the benchmark
    // above, the query text is fixed and only signing is timed.
    int64_t ts = 1499827319559;
    for (auto _ : state) {
        std::string signed_query = a->signed_query_at(q, ts++);
        benchmark::DoNotOptimize(signed_query);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinanceSignQueryOnly);

void BM_OkxHeaderSet(benchmark::State& state) {
    auto a = std::get<0>(okx::OkxAdapter::create(config()));
    // Compact JSON with keys in sorted order, matching the body the OKX order builder produces, so
    // only header construction is measured.
    const std::string body = R"({"clOrdId":"0190a3f5-6c2e-7b41-8d3e-1f2a3b4c5d6e","instId":"BTC-USDT-SWAP",)"
                             R"("ordType":"limit","px":"65000.10","side":"buy","sz":"0.010","tdMode":"cross"})";
    for (auto _ : state) {
        auto headers = a->auth_headers("POST", "/api/v5/trade/order", body);
        benchmark::DoNotOptimize(headers);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OkxHeaderSet);

}  // namespace
