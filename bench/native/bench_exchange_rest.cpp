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
        std::string script_cmd = "python3 -c \"import json,urllib.request as u;"
                                 "u.build_opener(u.ProxyHandler({})).open(u.Request('http://127.0.0.1:" +
                                 std::to_string(port) +
                                 "/_peer/script',data=json.dumps({'path':'/api/v3/account','replies':[{'status':200,"
                                 "'headers':[['Content-Type','application/json']],'body':'{\\\"balances\\\":[]}'}]})"
                                 ".encode()))\"";
        if (std::system(script_cmd.c_str()) != 0) port = 0;
    }
    ~Peer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_BinanceSignedGetRoundTrip(benchmark::State& state) {
    static Peer peer;
    if (peer.port == 0) {
        state.SkipWithError("no test peer");
        return;
    }
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    ExchangeConfig c;
    c.api_key = kelvo_net::Secret("bench-key");
    c.api_secret = kelvo_net::Secret("bench-secret");
    c.rest_base_url = "http://127.0.0.1:" + std::to_string(peer.port);
    auto a = std::get<0>(adapters::binance::BinanceAdapter::create(c));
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
