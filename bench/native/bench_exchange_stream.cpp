// legend: market-data frames: parse + cache update per frame; end to end from a local peer into the caches
// Market-data hot paths.
//   ParseAndCache/<frame>: one text frame through the exchange's parser and the cache update (ticker or depth entry
//     replaced under its lock, message put on the channel), as the supervisor's read loop does for every frame.
//     Frames: the documented examples of the Binance partial book (combined stream, depth20) and 24-hour ticker and
//     of the OKX books5 and tickers channels, plus a full 20-level Binance book.
//   EndToEnd: a local peer (tests/exchange/peers/stream_peer.py, started from the working directory, the repository
//     root as scripts/bench.sh runs it) pushes 500,000 frames (documented depth20 and ticker, alternating) over one
//     WebSocket connection while a blocking call runs; the figure is frames taken into the caches per second.
// bench/exchange_stream.py prints these beside Python json.loads + building the same record.
#include "exchange/adapters/binance.hpp"
#include "exchange/stream/parsers.hpp"
#include "exchange/stream/supervisor.hpp"
#include "net/asio.hpp"

#include "peer_process.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelvo_exchange;

namespace {

const std::string kBinanceDepth20 =
    R"({"stream":"bnbbtc@depth20@100ms","data":{"lastUpdateId":160,"bids":[["0.0024","10"]],"asks":[["0.0026","100"]]}})";
const std::string kBinanceTicker =
    R"({"stream":"bnbbtc@ticker","data":{"e":"24hrTicker","E":1672515782136,"s":"BNBBTC","p":"0.0015","P":"250.00","w":"0.0018","x":"0.0009","c":"0.0025","Q":"10","b":"0.0024","B":"10","a":"0.0026","A":"100","o":"0.0010","h":"0.0025","l":"0.0010","v":"10000","q":"18","O":0,"C":86400000,"F":0,"L":18150,"n":18151}})";
const std::string kOkxBooks5 =
    R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"asks":[["8446","95","0","3"],["8447","1","0","1"],["8448","2","0","1"],["8449","3","0","1"],["8450","4","0","1"]],"bids":[["8445","33","0","1"],["8444","1","0","1"],["8443","2","0","1"],["8442","3","0","1"],["8441","4","0","1"]],"instId":"BTC-USDT","ts":"1597026383085","seqId":123456}]})";
const std::string kOkxTickers =
    R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instType":"SPOT","instId":"BTC-USDT","last":"9999.99","lastSz":"0.1","askPx":"9999.99","askSz":"11","bidPx":"8888.88","bidSz":"5","open24h":"9000","high24h":"10000","low24h":"8888.88","volCcy24h":"2222","vol24h":"2222","sodUtc0":"2222","sodUtc8":"2222","ts":"1597026383085"}]})";

std::string full_book() {
    std::string bids, asks;
    for (int i = 0; i < 20; ++i) {
        if (i) bids += ",", asks += ",";
        bids += "[\"6" + std::to_string(4000 - i) + ".12000000\",\"0." + std::to_string(10000 + 37 * i) + "000\"]";
        asks += "[\"6" + std::to_string(4001 + i) + ".45000000\",\"1." + std::to_string(20000 + 53 * i) + "000\"]";
    }
    return R"({"stream":"btcusdt@depth20@100ms","data":{"lastUpdateId":40213897501,"bids":[)" + bids +
           R"(],"asks":[)" + asks + "]}}";
}

stream::StreamShared fresh_shared(AdapterState& state) { return stream::StreamShared::of(state); }

std::shared_ptr<binance::BinanceAdapter> adapter(const std::string& ws_url) {
    ExchangeConfig c;
    c.ws_url = ws_url;
    c.reconnect.max_retries = 0;
    auto made = binance::BinanceAdapter::create(c);
    return std::get<0>(made);
}

void parse_and_cache(benchmark::State& state, const std::string& frame, bool okx) {
    auto a = adapter("");
    stream::StreamShared shared = fresh_shared(a->state());
    for (auto _ : state) {
        Result<WsMessage> m = okx ? okx::parse_ws_message(frame) : binance::parse_ws_message(frame);
        if (!m) state.SkipWithError("frame refused");
        stream::deliver(std::move(m.value()), shared);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)frame.size());
}

void ParseAndCache(benchmark::State& state, const std::string& frame, bool okx) { parse_and_cache(state, frame, okx); }

BENCHMARK_CAPTURE(ParseAndCache, binance_depth20_documented, kBinanceDepth20, false);
BENCHMARK_CAPTURE(ParseAndCache, binance_ticker_documented, kBinanceTicker, false);
BENCHMARK_CAPTURE(ParseAndCache, okx_books5_documented, kOkxBooks5, true);
BENCHMARK_CAPTURE(ParseAndCache, okx_tickers_documented, kOkxTickers, true);
BENCHMARK_CAPTURE(ParseAndCache, binance_depth20_full_20_levels, full_book(), false);


constexpr int kFrames = 500000;

void EndToEnd(benchmark::State& state) {
    PeerProcess peer("tests/exchange/peers/stream_peer.py");
    if (peer.port == 0) {
        state.SkipWithError("cannot start tests/exchange/peers/stream_peer.py (run from the repository root)");
        return;
    }
    nlohmann::json script = {{"path", "/ws"}, {"push_repeat", {kFrames / 2, {kBinanceDepth20, kBinanceTicker}}}};
    std::string body = script.dump();
    std::string cmd = "python3 -c \"import sys,urllib.request as u;u.build_opener(u.ProxyHandler({})).open(u.Request("
                      "'http://127.0.0.1:" + std::to_string(peer.port) + "/_peer/script',data=sys.stdin.buffer.read()))\"";
    FILE* p = popen(cmd.c_str(), "w");
    fwrite(body.data(), 1, body.size(), p);
    pclose(p);

    for (auto _ : state) {
        kelvo_net::Runtime rt;
        auto a = adapter("ws://127.0.0.1:" + std::to_string(peer.port) + "/ws");
        a->state().subscriptions->value.push_back(Symbol("BNBBTC"));
        auto channel = a->state().channel;
        auto start = std::chrono::steady_clock::now();
        // The blocking call: runs the runtime (and so the supervisor) until every frame has reached the caches.
        kelvo_net::block_on(rt, [](std::shared_ptr<binance::BinanceAdapter> a,
                                   std::shared_ptr<MessageChannel> channel) -> kelvo_net::Task<void> {
            auto ex = co_await boost::asio::this_coro::executor;
            stream::StreamSettings settings;
            settings.url = a->config().ws_url;
            binance::BinanceAdapter::start_ws(ex, settings, stream::StreamShared::of(a->state()));
            boost::asio::steady_timer t(ex);
            // Two acknowledgements (SET_PROPERTY, SUBSCRIBE) come before the frames.
            while (channel->size() + channel->dropped() < (uint64_t)kFrames + 2) {
                t.expires_after(std::chrono::milliseconds(1));
                co_await t.async_wait(boost::asio::use_awaitable);
            }
            a->disconnect();
        }(a, channel));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (!a->get_ticker(Symbol("BNBBTC")) || !a->get_depth(Symbol("BNBBTC"))) state.SkipWithError("caches empty");
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(EndToEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
