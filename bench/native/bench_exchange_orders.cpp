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

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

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
    auto a = std::get<0>(adapters::binance::BinanceAdapter::create(config("https://api.exchange.test")));
    Order o = order("btcusdt");
    int64_t ts = 1700000000000;
    for (auto _ : state) {
        Result<adapters::binance::OrderRequest> r = adapters::binance::build_order_request(o);
        std::string query = a->signed_query_at("", ++ts, r.value().params);
        benchmark::DoNotOptimize(query);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinanceOrderRequest);

void BM_OkxOrderRequest(benchmark::State& state) {
    auto a = std::get<0>(adapters::okx::OkxAdapter::create(config("https://www.exchange.test")));
    Order o = order("BTC-USDT-SWAP");
    for (auto _ : state) {
        Result<adapters::okx::OrderRequest> r = adapters::okx::build_order_request(o, "cross");
        auto headers = a->auth_headers("POST", "/api/v5/trade/order", r.value().body);
        benchmark::DoNotOptimize(headers);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OkxOrderRequest);

struct Peer {
    pid_t pid = -1;
    int port = 0;

    Peer() {
        if (const char* p = std::getenv("KELVO_BENCH_PEER_PORT")) {
            port = std::atoi(p);
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const char* py = std::getenv("PYTHON") ? std::getenv("PYTHON") : "python3";
        std::string script = "tests/exchange/peers/rest_peer.py";
        char* argv[] = {const_cast<char*>(py), script.data(), nullptr};
        int rc = posix_spawnp(&pid, py, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid = -1;
            return;
        }
        FILE* out = fdopen(fds[0], "r");
        char line[64];
        if (fgets(line, sizeof line, out)) port = std::atoi(line);
        std::string cmd = "python3 -c \"import json,urllib.request as u;"
                          "u.build_opener(u.ProxyHandler({})).open(u.Request('http://127.0.0.1:" +
                          std::to_string(port) +
                          "/_peer/script',data=json.dumps({'path':'/api/v3/order','replies':[{'status':200,"
                          "'headers':[['Content-Type','application/json']],'body':'{\\\"orderId\\\":28}'}]})"
                          ".encode()))\"";
        if (std::system(cmd.c_str()) != 0) port = 0;
    }
    ~Peer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_BinancePlaceCancelRoundTrip(benchmark::State& state) {
    static Peer peer;
    if (peer.port == 0) {
        state.SkipWithError("no test peer");
        return;
    }
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    auto a = std::get<0>(
        adapters::binance::BinanceAdapter::create(config("http://127.0.0.1:" + std::to_string(peer.port))));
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
