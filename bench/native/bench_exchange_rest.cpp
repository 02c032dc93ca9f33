// Signed Binance GET round trips against the local scripted peer (tests/exchange/peers/rest_peer.py), one kept-alive
// connection reused throughout. Each iteration: build the percent-encoded query, sign it, send, read the head and
// the JSON body, parse it. The CPU column is this process's time alone (the peer is another process), i.e. the
// client's CPU per request. bench/exchange_rest.py runs this beside Python http.client + hmac on the same peer.
//
// KELVO_BENCH_PEER_PORT: the port of a running peer (scripted by the caller); without it a peer is started here
// from the working directory (the repository root, as scripts/bench.sh runs it).
#include "exchange/adapters/binance.hpp"
#include "exchange/query.hpp"
#include "net/asio.hpp"

#include "peer_process.hpp"

#include <benchmark/benchmark.h>


#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelvo_exchange;

namespace {


void BM_BinanceSignedGetRoundTrip(benchmark::State& state) {
    static RestPeer peer("/api/v3/account", "{\\\"balances\\\":[]}");
    if (peer.port == 0) {
        state.SkipWithError("no test peer");
        return;
    }
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    ExchangeConfig c;
    c.api_key = kelvo_net::Secret("bench-key");
    c.api_secret = kelvo_net::Secret("bench-secret");
    c.rest_base_url = "http://127.0.0.1:" + std::to_string(peer.port);
    auto a = std::get<0>(binance::BinanceAdapter::create(c));
    kelvo_net::Runtime rt;
    for (auto _ : state) {
        Query q;
        q.add("symbol", "BTCUSDT");
        JsonResult r = kelvo_net::block_on(rt, a->rest_get("/api/v3/account", q.text()));
        if (!r) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinanceSignedGetRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
