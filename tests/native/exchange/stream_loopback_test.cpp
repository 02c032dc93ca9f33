// The market-data connection of both adapters against real local peers: the scripted REST peer answers the pings
// of `connect`, the market-data peer (tests/exchange/peers/stream_peer.py) answers subscriptions and pings as the
// exchanges document, pushes documented payloads, closes or stalls on request and records what it received.
#include "core/log/log.hpp"
#include "exchange/adapters/binance.hpp"
#include "exchange/adapters/okx.hpp"
#include "net/asio.hpp"
#include "peer_process.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>

using namespace kelvo_exchange;
using exchange_test::HttpPeerControl;
using exchange_test::PeerProcess;
using exchange_test::json_reply;
using nlohmann::json;
using namespace std::chrono_literals;
namespace bn = kelvo_exchange::binance;
namespace klog = kelvo_core::log;

namespace {

const std::string kDepth20 =
    R"({"stream":"btcusdt@depth20@100ms","data":{"lastUpdateId":160,"bids":[["0.0024","10"]],"asks":[["0.0026","100"]]}})";
const std::string kTicker =
    R"({"stream":"btcusdt@ticker","data":{"e":"24hrTicker","E":1672515782136,"s":"BTCUSDT","p":"0.0015","P":"250.00","w":"0.0018","x":"0.0009","c":"0.0025","Q":"10","b":"0.0024","B":"10","a":"0.0026","A":"100","o":"0.0010","h":"0.0025","l":"0.0010","v":"10000","q":"18","O":0,"C":86400000,"F":0,"L":18150,"n":18151}})";
const std::string kOkxTicker =
    R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instType":"SPOT","instId":"BTC-USDT","last":"9999.99","lastSz":"0.1","askPx":"9999.99","askSz":"11","bidPx":"8888.88","bidSz":"5","open24h":"9000","high24h":"10000","low24h":"8888.88","volCcy24h":"2222","vol24h":"2222","sodUtc0":"2222","sodUtc8":"2222","ts":"1597026383085"}]})";
const std::string kOkxBooks =
    R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"asks":[["8446","95","0","3"]],"bids":[["8445","33","0","1"]],"instId":"BTC-USDT","ts":"1597026383085"}]})";

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                       "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "SSL_CERT_FILE"};

struct Peers {
    PeerProcess rest{"tests/exchange/peers/rest_peer.py", {}, 2};
    PeerProcess market{"tests/exchange/peers/stream_peer.py"};

    Peers() {
        HttpPeerControl ctl{rest.port(1)};
        ctl.script("/api/v3/ping", json::array({json_reply(json::object())}));
        ctl.script("/api/v5/public/time", json::array({json_reply({{"code", "0"}})}));
    }
    void script(json s) const { exchange_test::control(market.port(), "POST", "/_peer/script", s.dump()); }
    void push(const std::vector<std::string>& texts) const {
        exchange_test::control(market.port(), "POST", "/_peer/push", json{{"texts", texts}}.dump());
    }
    json log() const { return json::parse(exchange_test::control(market.port(), "GET", "/_peer/log")); }
    std::string ws(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(market.port()) + path; }
};

class StreamLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kProxyVariables) unsetenv(v);
        previous_ = klog::set_sink([this](const klog::Event& e) {
            std::lock_guard lock(log_mu_);
            lines_.push_back(std::string(klog::level_name(e.level)) + " " + e.target + " " + e.message);
            times_.push_back(std::chrono::steady_clock::now());
        });
    }
    void TearDown() override {
        klog::set_sink(previous_);
        for (const char* v : kProxyVariables) unsetenv(v);
    }

    ExchangeConfig config(const std::string& rest, const std::string& ws, ReconnectConfig rc = {}) {
        ExchangeConfig c;
        c.rest_base_url = rest;
        c.ws_url = ws;
        if (rc.initial_backoff_ms == 0 && rc.max_retries == 0 && rc.backoff_multiplier == 0) {
            rc.max_retries = 10;
            rc.initial_backoff_ms = 20;
            rc.max_backoff_sec = 1;
            rc.backoff_multiplier = 2.0;
        }
        c.reconnect = rc;
        return c;
    }
    template <class A>
    std::shared_ptr<A> make(const ExchangeConfig& c) {
        auto made = A::create(c);
        if (auto* e = std::get_if<std::string>(&made)) throw std::runtime_error(*e);
        return std::get<0>(made);
    }
    template <class T>
    T run(kelvo_net::Task<T> task) {
        return kelvo_net::block_on(rt_, std::move(task));
    }
    // Drives the runtime (and so the adapters' background tasks) for a while.
    void run_for(std::chrono::milliseconds d) {
        kelvo_net::block_on(rt_, [](std::chrono::milliseconds d) -> kelvo_net::Task<void> {
            boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
            co_await t.async_wait(boost::asio::use_awaitable);
        }(d));
    }
    // Drives the runtime until `done` holds (checked every 10 ms); false when it still does not after `cap`.
    bool run_until(std::function<bool()> done, std::chrono::milliseconds cap = 15000ms) {
        auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > cap) return false;
            run_for(10ms);
        }
        return true;
    }
    std::vector<std::string> lines(const std::string& prefix = "") {
        std::lock_guard lock(log_mu_);
        std::vector<std::string> out;
        for (auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    bool logged(const std::string& line) {
        for (auto& l : lines())
            if (l == line) return true;
        return false;
    }
    static size_t controls(MessageChannel& channel) {
        size_t n = 0;
        while (auto m = channel.try_recv()) n += std::holds_alternative<ws::Control>(*m);
        return n;
    }

    // Seconds between consecutive lines starting with `prefix`.
    std::vector<double> gaps(const std::string& prefix) {
        std::lock_guard lock(log_mu_);
        std::vector<double> out;
        std::optional<std::chrono::steady_clock::time_point> last;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].rfind(prefix, 0) != 0) continue;
            if (last) out.push_back(std::chrono::duration<double>(times_[i] - *last).count());
            last = times_[i];
        }
        return out;
    }

    kelvo_net::Runtime rt_;
    std::mutex log_mu_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    klog::Sink previous_;
};

const std::string kBn = "kelvo_exchange::adapters::binance";
const std::string kOkx = "kelvo_exchange::adapters::okx";

}  // namespace

TEST_F(StreamLoopback, BinanceSubscribesCombinedStreamsFillsCachesAnswersPingsAndStopsOnDisconnect) {
    Peers peers;
    peers.script({{"path", "/ws"}, {"push", {kDepth20, kTicker}}, {"ping_payload", "hb"}});
    auto a = make<bn::BinanceAdapter>(config(peers.rest.url(), peers.ws("/ws")));

    // Before the connection: the list is kept (once per symbol) and sent when the supervisor connects.
    ASSERT_TRUE(run(a->subscribe({Symbol("BTCUSDT"), Symbol("ETHUSDT"), Symbol("BTCUSDT")})));
    EXPECT_TRUE(logged("INFO " + kBn + " Subscribing to 12 streams"));
    EXPECT_TRUE(logged("WARN " + kBn + " WebSocket not ready; subscription will be applied on reconnect"));
    const int64_t before_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(run(a->connect()));
    EXPECT_TRUE(a->state().connected);
    EXPECT_TRUE(logged("INFO " + kBn + " Binance adapter connected"));
    ASSERT_TRUE(run_until([&] {
        json log = peers.log();
        return a->get_ticker(Symbol("BTCUSDT")) && a->get_depth(Symbol("BTCUSDT")) && log.size() == 1 &&
               !log[0]["pongs"].empty();
    }));

    json conn = peers.log()[0];
    ASSERT_GE(conn["texts"].size(), 2u);
    json set_property = json::parse(conn["texts"][0].get<std::string>());
    json subscribe = json::parse(conn["texts"][1].get<std::string>());
    EXPECT_EQ(set_property["method"], "SET_PROPERTY");
    EXPECT_EQ(set_property["params"], json::parse(R"(["combined",true])"));
    EXPECT_EQ(subscribe["method"], "SUBSCRIBE");
    EXPECT_EQ(subscribe["params"], json::parse(R"(["btcusdt@depth20@100ms","btcusdt@ticker","btcusdt@trade",
        "btcusdt@kline_1m","ethusdt@depth20@100ms","ethusdt@ticker","ethusdt@trade","ethusdt@kline_1m"])"));
    EXPECT_GE(subscribe["id"].get<int64_t>(), before_ms);
    EXPECT_EQ(conn["pings"][0], "");      // the first keep-alive goes out at once, empty
    EXPECT_EQ(conn["pongs"], json::array({"hb"}));  // the server's Ping payload comes back
    EXPECT_GE(controls(*a->state().channel), 1u);  // the Ping (and the acknowledgements) as Control

    DepthSnapshot depth = *a->get_depth(Symbol("BTCUSDT"));
    ASSERT_EQ(depth.bids.size(), 1u);
    EXPECT_EQ(depth.bids[0].price.to_string() + " " + depth.bids[0].quantity.to_string(), "0.0024 10");
    EXPECT_EQ(depth.asks[0].price.to_string() + " " + depth.asks[0].quantity.to_string(), "0.0026 100");
    Ticker ticker = *a->get_ticker(Symbol("BTCUSDT"));
    EXPECT_EQ(ticker.bid.to_string() + " " + ticker.ask.to_string() + " " + ticker.last.to_string() + " " +
                  ticker.volume_24h.to_string(),
              "0.0024 0.0026 0.0025 10000");
    EXPECT_FALSE(a->get_ticker(Symbol("btcusdt")));

    // While connected: only the new symbol's streams go out.
    ASSERT_TRUE(run(a->subscribe({Symbol("SOLUSDT")})));
    ASSERT_TRUE(run_until([&] { return peers.log()[0]["texts"].size() >= 3; }));
    json more = json::parse(peers.log()[0]["texts"][2].get<std::string>());
    EXPECT_EQ(more["params"], json::parse(R"(["solusdt@depth20@100ms","solusdt@ticker","solusdt@trade","solusdt@kline_1m"])"));

    a->disconnect();
    EXPECT_FALSE(a->state().connected);
    EXPECT_TRUE(logged("INFO " + kBn + " Binance adapter disconnected"));
    ASSERT_TRUE(run_until([&] { return !peers.log()[0]["closed_by"].is_null(); }));
    // Nothing is read after the disconnect, nothing reconnects, and the caches keep their entries.
    peers.push({R"({"stream":"btcusdt@ticker","data":{"e":"24hrTicker","s":"BTCUSDT","b":"1","a":"2","c":"3","v":"4"}})"});
    run_for(300ms);
    EXPECT_EQ(a->get_ticker(Symbol("BTCUSDT"))->bid.to_string(), "0.0024");
    EXPECT_EQ(peers.log().size(), 1u);
    EXPECT_FALSE(logged("WARN " + kBn + " Binance WebSocket read loop exited, will reconnect"));
    EXPECT_FALSE(a->state().writer->value);
}

TEST_F(StreamLoopback, OkxSubscribesEveryListedSymbolAndTakesThePongTextAsControl) {
    Peers peers;
    peers.script({{"path", "/ws/v5/public"}, {"exchange", "okx"}, {"push", {kOkxTicker, kOkxBooks}}, {"ping_payload", "ok"}});
    auto a = make<okx::OkxAdapter>(config(peers.rest.url(), peers.ws("/ws/v5/public")));
    ASSERT_TRUE(run(a->subscribe({Symbol("BTC-USDT"), Symbol("ETH-USDT")})));
    EXPECT_TRUE(logged("INFO " + kOkx + " OKX WebSocket not ready; subscription will be applied on (re)connect"));
    EXPECT_TRUE(logged("INFO " + kOkx + " Subscribing to 2 instruments"));
    ASSERT_TRUE(run(a->connect()));
    ASSERT_TRUE(run_until([&] {
        json log = peers.log();
        return a->get_ticker(Symbol("BTC-USDT")) && a->get_depth(Symbol("BTC-USDT")) && log.size() == 1 &&
               log[0]["texts"].size() >= 2;
    }));
    json texts = peers.log()[0]["texts"];
    json sub = json::parse(texts[0].get<std::string>());
    EXPECT_EQ(sub["op"], "subscribe");
    ASSERT_EQ(sub["args"].size(), 6u);
    EXPECT_EQ(sub["args"][3], json::parse(R"({"channel":"tickers","instId":"ETH-USDT"})"));
    EXPECT_EQ(texts[1], "ping");
    ASSERT_TRUE(run_until([&] { return controls(*a->state().channel) >= 1; }));  // the "pong" answer
    ASSERT_TRUE(run_until([&] { return !peers.log()[0]["pongs"].empty(); }));
    EXPECT_EQ(peers.log()[0]["pongs"], json::array({"ok"}));  // the server's Ping is answered with its payload

    EXPECT_EQ(a->get_ticker(Symbol("BTC-USDT"))->bid.to_string(), "8888.88");
    EXPECT_EQ(a->get_depth(Symbol("BTC-USDT"))->asks[0].price.to_string(), "8446");

    // A new symbol while connected: the message lists the whole subscription list.
    ASSERT_TRUE(run(a->subscribe({Symbol("SOL-USDT")})));
    ASSERT_TRUE(run_until([&] { return peers.log()[0]["texts"].size() >= 3; }));
    json again = json::parse(peers.log()[0]["texts"][2].get<std::string>());
    EXPECT_EQ(again["args"].size(), 9u);
    EXPECT_EQ(again["args"][8], json::parse(R"({"channel":"trades","instId":"SOL-USDT"})"));
    a->disconnect();
    run_for(50ms);
}

TEST_F(StreamLoopback, AServerCloseReconnectsAndSubscribesTheWholeListAgain) {
    Peers peers;
    peers.script({{"path", "/ws"}, {"close_connections", 1}});
    auto a = make<bn::BinanceAdapter>(config(peers.rest.url(), peers.ws("/ws")));
    a->stream_timing.stable_after = 0ms;  // every connection counts as long-lived here: reconnect at once
    ASSERT_TRUE(run(a->subscribe({Symbol("BTCUSDT"), Symbol("ETHUSDT")})));
    ASSERT_TRUE(run(a->connect()));
    ASSERT_TRUE(run_until([&] {
        json log = peers.log();
        return log.size() == 2 && log[1]["texts"].size() >= 2;
    }));
    EXPECT_TRUE(logged("WARN " + kBn + " Binance WebSocket read loop exited, will reconnect"));
    json second = peers.log()[1]["texts"];
    EXPECT_EQ(json::parse(second[0].get<std::string>())["method"], "SET_PROPERTY");
    EXPECT_EQ(json::parse(second[1].get<std::string>())["params"].size(), 8u);
    EXPECT_EQ(lines("WARN " + kBn + " Binance WebSocket connect failed").size(), 0u);
    a->disconnect();
    run_for(50ms);
}

TEST_F(StreamLoopback, QuickClosesWaitTheGrowingBackoffAndDoNotCountAsFailures) {
    Peers peers;
    peers.script({{"path", "/ws"}, {"close_at_once", true}});
    ReconnectConfig rc;
    rc.max_retries = 0;  // a quick close is no failed attempt: the supervisor goes on
    rc.initial_backoff_ms = 100;
    rc.max_backoff_sec = 5;
    rc.backoff_multiplier = 2.0;
    auto a = make<bn::BinanceAdapter>(config(peers.rest.url(), peers.ws("/ws"), rc));
    ASSERT_TRUE(run(a->connect()));
    ASSERT_TRUE(run_until([&] { return peers.log().size() >= 3; }));
    json log = peers.log();
    EXPECT_GE(log[1]["opened"].get<double>() - log[0]["opened"].get<double>(), 0.2);
    EXPECT_GE(log[2]["opened"].get<double>() - log[1]["opened"].get<double>(), 0.4);
    EXPECT_TRUE(lines("ERROR").empty());
    a->disconnect();
    run_for(50ms);
}

struct RetryCase {
    const char* name;
    bool okx;
    uint32_t max_retries;
    const char* url;
    std::string shown;  // the error text of the log lines
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class StreamRetries : public StreamLoopback, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(StreamRetries, FailedAttemptsAreLoggedThenTheSupervisorGivesUp) {
    const RetryCase& c = GetParam();
    Peers peers;
    ReconnectConfig rc;
    rc.max_retries = c.max_retries;
    rc.initial_backoff_ms = 10;
    rc.max_backoff_sec = 1;
    rc.backoff_multiplier = 2.0;
    ExchangeConfig cfg = config(peers.rest.url(), c.url, rc);
    const std::string target = c.okx ? kOkx : kBn;
    const std::string name = c.okx ? "OKX" : "Binance";
    std::shared_ptr<AdapterBase> adapter;
    if (c.okx) {
        auto a = make<okx::OkxAdapter>(cfg);
        ASSERT_TRUE(run(a->connect()));
        adapter = a;
    } else {
        auto a = make<bn::BinanceAdapter>(cfg);
        ASSERT_TRUE(run(a->connect()));
        adapter = a;
    }
    ASSERT_TRUE(run_until([&] { return !lines("ERROR").empty(); }));
    std::vector<std::string> expected;
    for (uint32_t i = 1; i <= c.max_retries; ++i)
        expected.push_back("WARN " + target + " " + name + " WebSocket connect failed (attempt " + std::to_string(i) +
                           "): " + c.shown);
    expected.push_back("ERROR " + target + " " + name + " WebSocket reconnect failed after " +
                       std::to_string(c.max_retries + 1) + " attempts: " + c.shown);
    std::vector<std::string> got;
    for (auto& l : lines())
        if (l.rfind("WARN", 0) == 0 || l.rfind("ERROR", 0) == 0) got.push_back(l);
    EXPECT_EQ(got, expected);
    // Between attempts the waits grow from initial x multiplier: 20 ms, then 40 ms (lower bounds only).
    std::vector<double> waits = gaps("WARN " + target);
    for (size_t i = 0; i < waits.size(); ++i) EXPECT_GE(waits[i], 0.02 * (1 << i)) << i;
    EXPECT_TRUE(adapter->state().connected);  // the supervisor never touches the flag
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamRetries,
    ::testing::Values(
        RetryCase{"binance_gives_up_at_once", false, 0, "ws://127.0.0.1:1/ws",
                  "websocket error: websocket connect failed for url (ws://127.0.0.1:1/ws)"},
        RetryCase{"binance_retries_twice", false, 2, "ws://127.0.0.1:1/ws",
                  "websocket error: websocket connect failed for url (ws://127.0.0.1:1/ws)"},
        RetryCase{"binance_unparsable_address", false, 1, "not a url", "websocket error: invalid websocket url (not a url)"},
        RetryCase{"okx_shows_the_client_text", true, 1, "ws://127.0.0.1:1/ws/v5/public",
                  "websocket connect failed for url (ws://127.0.0.1:1/ws/v5/public)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamLoopback, DisconnectDuringASlowHandshakeAbandonsItAndSubscribesNothing) {
    Peers peers;
    peers.script({{"path", "/ws"}, {"handshake_delay", 1.0}});
    auto a = make<bn::BinanceAdapter>(config(peers.rest.url(), peers.ws("/ws")));
    ASSERT_TRUE(run(a->subscribe({Symbol("BTCUSDT")})));
    ASSERT_TRUE(run(a->connect()));  // returns after 500 ms, the handshake still pending
    ASSERT_EQ(peers.log().size(), 1u);
    a->disconnect();
    ASSERT_TRUE(run_until([&] { return !peers.log()[0]["closed_by"].is_null(); }));
    run_for(200ms);
    json log = peers.log();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["texts"], json::array());
    EXPECT_EQ(log[0]["pings"], json::array());
    EXPECT_TRUE(lines("WARN " + kBn + " Binance WebSocket").empty());
    EXPECT_FALSE(a->state().writer->value);
}

struct PingCase {
    const char* name;
    bool okx;
    bool reachable;
    std::string error;
};

void PrintTo(const PingCase& c, std::ostream* os) { *os << c.name; }

class StreamConnectRefused : public StreamLoopback, public ::testing::WithParamInterface<PingCase> {};

TEST_P(StreamConnectRefused, AFailedRestPingStartsNothing) {
    const PingCase& c = GetParam();
    Peers peers;
    HttpPeerControl ctl{peers.rest.port(1)};
    ctl.script("/api/v3/ping", json::array({json{{"status", 503}}}));
    ctl.script("/api/v5/public/time", json::array({json{{"status", 503}}}));
    std::string rest = c.reachable ? peers.rest.url() : "http://127.0.0.1:1";
    ExchangeConfig cfg = config(rest, peers.ws("/ws"));
    Status st;
    std::shared_ptr<AdapterBase> adapter;
    if (c.okx) {
        auto a = make<okx::OkxAdapter>(cfg);
        st = run(a->connect());
        adapter = a;
    } else {
        auto a = make<bn::BinanceAdapter>(cfg);
        st = run(a->connect());
        adapter = a;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), c.error);
    run_for(100ms);
    EXPECT_TRUE(peers.log().empty());
    EXPECT_FALSE(adapter->state().connected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamConnectRefused,
    ::testing::Values(PingCase{"binance_503", false, true, "connection failed: Binance REST ping failed"},
                      PingCase{"okx_503", true, true, "connection failed: OKX REST ping failed"},
                      PingCase{"binance_unreachable", false, false,
                               "network error: error sending request to 127.0.0.1:1: Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamEndpoints, OkxUsesWsUrlWhenSetElseTheTestnetRule) {
    ExchangeConfig c;
    c.exchange_id = ExchangeId::Okx;
    auto endpoint = [&](std::string ws, bool testnet) {
        c.ws_url = std::move(ws);
        c.testnet = testnet;
        auto made = okx::OkxAdapter::create(c);
        return std::get<0>(made)->ws_endpoint();
    };
    EXPECT_EQ(endpoint("", false), "wss://ws.okx.com:8443/ws/v5/public");
    EXPECT_EQ(endpoint("", true), "wss://wspap.okx.com:8443/ws/v5/public?brokerId=9999");
    EXPECT_EQ(endpoint("ws://127.0.0.1:9/ws/v5/public", true), "ws://127.0.0.1:9/ws/v5/public");
}

TEST_F(StreamLoopback, DisconnectBeforeAnyConnectSucceeds) {
    auto a = make<okx::OkxAdapter>(config("http://127.0.0.1:1", ""));
    a->disconnect();
    EXPECT_TRUE(logged("INFO " + kOkx + " OKX adapter disconnected"));
}

// wss:// through the adapter's proxy (the local forwarding proxy connects every tunnel to 127.0.0.1): the chain and
// the host name are checked as for REST.
TEST_F(StreamLoopback, SecureStreamsCheckTheChainAndTheHostName) {
    exchange_test::Certificates certs("peer.test");
    Peers peers;
    PeerProcess tls_market("tests/exchange/peers/stream_peer.py", {"--tls", certs.cert, certs.key}, 2);
    PeerProcess proxy("tests/exchange/peers/connect_proxy.py");
    exchange_test::control(tls_market.port(1), "POST", "/_peer/script",
                           json{{"path", "/ws"}, {"push", {kTicker}}}.dump());
    const std::string port = std::to_string(tls_market.port());
    auto adapter_for = [&](const std::string& host) {
        ReconnectConfig rc;
        rc.max_retries = 0;
        rc.initial_backoff_ms = 10;
        rc.max_backoff_sec = 1;
        rc.backoff_multiplier = 2.0;
        ExchangeConfig c = config(peers.rest.url(), "wss://" + host + ":" + port + "/ws", rc);
        c.proxy = "127.0.0.1:" + std::to_string(proxy.port());  // no scheme: an HTTP proxy
        return make<bn::BinanceAdapter>(c);
    };
    auto failed = [&](const std::string& host) {
        return "ERROR " + kBn + " Binance WebSocket reconnect failed after 1 attempts: websocket error: websocket " +
               "connect failed for url (wss://" + host + ":" + port + "/ws)";
    };

    auto untrusted = adapter_for("peer.test");  // the private CA is not in the system store
    ASSERT_TRUE(run(untrusted->connect()));
    ASSERT_TRUE(run_until([&] { return logged(failed("peer.test")); })) << ::testing::PrintToString(lines());

    setenv("SSL_CERT_FILE", certs.ca.c_str(), 1);
    auto wrong_host = adapter_for("other.test");
    ASSERT_TRUE(run(wrong_host->connect()));
    ASSERT_TRUE(run_until([&] { return logged(failed("other.test")); }));

    auto trusted = adapter_for("peer.test");
    ASSERT_TRUE(run(trusted->subscribe({Symbol("BTCUSDT")})));
    ASSERT_TRUE(run(trusted->connect()));
    ASSERT_TRUE(run_until([&] { return trusted->get_ticker(Symbol("BTCUSDT")).has_value(); }));
    json log = json::parse(exchange_test::control(tls_market.port(1), "GET", "/_peer/log"));
    ASSERT_EQ(log.size(), 1u);  // the refused handshakes never reached the WebSocket upgrade
    EXPECT_EQ(json::parse(log[0]["texts"][0].get<std::string>())["method"], "SET_PROPERTY");
    trusted->disconnect();
    run_for(50ms);
}

TEST_F(StreamLoopback, AMessageAboveOneMebibyteIsAReadErrorAndTheConnectionIsRenewed) {
    Peers peers;
    peers.script({{"path", "/ws"}, {"push", {kTicker}}});
    auto a = make<bn::BinanceAdapter>(config(peers.rest.url(), peers.ws("/ws")));
    a->stream_timing.stable_after = 0ms;
    ASSERT_TRUE(run(a->subscribe({Symbol("BTCUSDT")})));
    ASSERT_TRUE(run(a->connect()));
    ASSERT_TRUE(run_until([&] { return a->get_ticker(Symbol("BTCUSDT")).has_value(); }));
    peers.push({"{\"pad\":\"" + std::string((1 << 20) + 16, 'x') + "\"}"});
    ASSERT_TRUE(run_until([&] { return peers.log().size() == 2; }));
    std::vector<std::string> errors = lines("WARN " + kBn + " Binance WebSocket read error: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(logged("WARN " + kBn + " Binance WebSocket read loop exited, will reconnect"));
    EXPECT_EQ(a->get_ticker(Symbol("BTCUSDT"))->bid.to_string(), "0.0024");
    a->disconnect();
    run_for(50ms);
}

// The Python object may drop its runtime before the adapter's state: the open connection must go with the runtime.
TEST_F(StreamLoopback, ARuntimeDroppedWithAnOpenConnectionLetsTheConnectionGo) {
    Peers peers;
    peers.script({{"path", "/ws"}, {"push", {kTicker}}});
    auto a = make<bn::BinanceAdapter>(config(peers.rest.url(), peers.ws("/ws")));
    ASSERT_TRUE(run(a->subscribe({Symbol("BTCUSDT")})));
    {
        kelvo_net::Runtime own;
        ASSERT_TRUE(kelvo_net::block_on(own, a->connect()));
        auto start = std::chrono::steady_clock::now();
        while (!a->get_ticker(Symbol("BTCUSDT")) && std::chrono::steady_clock::now() - start < 15s) {
            kelvo_net::block_on(own, [](std::chrono::milliseconds d) -> kelvo_net::Task<void> {
                boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
                co_await t.async_wait(boost::asio::use_awaitable);
            }(10ms));
        }
        ASSERT_TRUE(a->state().writer->value);
    }
    EXPECT_FALSE(a->state().writer->value);
    a->disconnect();  // the tasks are gone with their runtime; nothing is woken
    EXPECT_TRUE(a->get_ticker(Symbol("BTCUSDT")).has_value());
    ASSERT_TRUE(run_until([&] { return !peers.log()[0]["closed_by"].is_null(); }));
}

// A peer that keeps the connection open and answers nothing (no Pong, no "pong", no data): after two keep-alive
// periods without a frame the connection is ended as a read error and the supervisor opens a new one.
TEST_F(StreamLoopback, APeerSilentOverTwoKeepAlivePeriodsIsDroppedAndReplaced) {
    for (bool is_okx : {false, true}) {
        Peers peers;
        peers.script({{"path", "/ws"}, {"exchange", is_okx ? "okx" : "binance"}, {"silent", true}});
        ExchangeConfig c = config(peers.rest.url(), peers.ws("/ws"));
        const std::string target = is_okx ? kOkx : kBn;
        const std::string line = std::string("WARN ") + target + (is_okx ? " OKX" : " Binance") +
                                 " WebSocket read error: websocket transport error: no frame from the peer over 2 "
                                 "keep-alive periods";
        auto drive = [&](auto& a) {
            a->stream_timing.keep_alive_period = 100ms;
            ASSERT_TRUE(run(a->subscribe({Symbol("BTCUSDT")})));
            ASSERT_TRUE(run(a->connect()));
            ASSERT_TRUE(run_until([&] { return peers.log().size() >= 2 && logged(line); }));
            json first = peers.log()[0];
            EXPECT_FALSE(first["closed"].is_null());  // ended by the client: the peer never closes
            EXPECT_GE(first[is_okx ? "texts" : "pings"].size(), 2u);  // the keep-alive frames left unanswered
            a->disconnect();
            run_for(50ms);
        };
        if (is_okx) {
            auto a = make<okx::OkxAdapter>(c);
            drive(a);
        } else {
            auto a = make<bn::BinanceAdapter>(c);
            drive(a);
        }
    }
}
