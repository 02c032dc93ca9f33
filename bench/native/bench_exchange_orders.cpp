// legend: order request building per exchange (body, encoding, signature) and Binance place + cancel round trips
// Order request building: the Binance form body (percent-encoded) and its signed query (timestamp, HMAC-SHA256 over
// query then body, hex); the OKX JSON body (sorted keys, compact) and its four signed headers (timestamp, pre-hash,
// HMAC-SHA256, Base64). Round trip: `send_order` then `cancel_order` through the adapter against the local scripted
// peer on one kept-alive connection; bench/exchange_orders.py runs it beside Python http.client + hmac sending the
// same signed requests to the same peer.
//
// KELVO_BENCH_PEER_PORT: the port of a running, scripted peer; without it a peer is started here from the working
// directory (the repository root, as scripts/bench.sh runs it).
#include "exchange/adapters/binance.hpp"
#include "exchange/adapters/okx.hpp"
#include "net/asio.hpp"

#include "peer_process.hpp"

#include <benchmark/benchmark.h>


#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelvo_exchange;

namespace {

ExchangeConfig config(std::string base) {
    ExchangeConfig c;
    c.api_key = kelvo_net::Secret("vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A");
    c.api_secret = kelvo_net::Secret("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j");
    c.passphrase = kelvo_net::Secret("passphrase");
    c.rest_base_url = std::move(base);
    return c;
}

Order order(const char* symbol) {
    Order o;
    o.symbol = Symbol(symbol);
    o.order_type = OrderType::Limit;
    o.quantity = *kelvo_core::parse_decimal("0.010").value;
    o.price = *kelvo_core::parse_decimal("65000.10").value;
    o.client_order_id = kelvo_core::parse_uuid("0190a3f5-6c2e-7b41-8d3e-1f2a3b4c5d6e").value;
    return o;
}

void BM_BinanceOrderRequest(benchmark::State& state) {
    auto a = std::get<0>(binance::BinanceAdapter::create(config("https://api.exchange.test")));
    Order o = order("btcusdt");
    int64_t ts = 1700000000000;
    for (auto _ : state) {
        Result<binance::OrderRequest> r = binance::build_order_request(o);
        std::string query = a->signed_query_at("", ++ts, r.value().params);
        benchmark::DoNotOptimize(query);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinanceOrderRequest);

void BM_OkxOrderRequest(benchmark::State& state) {
    auto a = std::get<0>(okx::OkxAdapter::create(config("https://www.exchange.test")));
    Order o = order("BTC-USDT-SWAP");
    for (auto _ : state) {
        Result<okx::OrderRequest> r = okx::build_order_request(o, "cross");
        auto headers = a->auth_headers("POST", "/api/v5/trade/order", r.value().body);
        benchmark::DoNotOptimize(headers);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OkxOrderRequest);


void BM_BinancePlaceCancelRoundTrip(benchmark::State& state) {
    static RestPeer peer("/api/v3/order", "{\\\"orderId\\\":28}");
    if (peer.port == 0) {
        state.SkipWithError("no test peer");
        return;
    }
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    auto a = std::get<0>(
        binance::BinanceAdapter::create(config("http://127.0.0.1:" + std::to_string(peer.port))));
    a->state().connected = true;
    kelvo_net::Runtime rt;
    Order o = order("BTCUSDT");
    for (auto _ : state) {
        o.client_order_id = kelvo_core::Uuid::now_v7();
        Result<OrderId> sent = kelvo_net::block_on(rt, a->send_order(o));
        Status cancelled = kelvo_net::block_on(rt, a->cancel_order(o.id()));
        if (!sent || !cancelled) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinancePlaceCancelRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
