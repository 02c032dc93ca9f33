// Reply readers, the Retry-After reader, proxy texts and the adapter state, without a network.
#include "exchange/adapters/binance.hpp"
#include "exchange/adapters/okx.hpp"
#include "exchange/http.hpp"
#include "exchange/notify.hpp"
#include "net/asio.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <limits>

using namespace kelvo_exchange;
using kelvo_net::BodyState;
using kelvo_net::HttpResponse;
namespace bn = kelvo_exchange::binance;

namespace {

HttpResponse reply(unsigned status, std::string body, std::vector<kelvo_net::Header> headers = {},
                   BodyState state = BodyState::Complete) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.body_state = state;
    return r;
}

HttpResponse unread(unsigned status, std::vector<kelvo_net::Header> headers = {}) {
    return reply(status, "", std::move(headers), BodyState::NotRead);
}

// "ok" for a value, else the error's display text.
std::string outcome(const JsonResult& r) { return r ? "ok " + r.value().dump() : r.error().display(); }

ExchangeConfig config() {
    ExchangeConfig c;
    c.api_key = kelvo_net::Secret("the-key");
    c.api_secret = kelvo_net::Secret("the-secret");
    c.rest_base_url = "http://127.0.0.1:9";
    return c;
}

}  // namespace

TEST(RetryAfter, WholeSecondsOrOneSecond) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* value;  // nullptr: no header
        uint64_t ms;
    };
    const Case cases[] = {
        {nullptr, 1000}, {"", 1000}, {"3", 3000}, {"+7", 7000}, {"0", 0}, {"-1", 1000}, {"1.5", 1000},
        {"+", 1000}, {"++1", 1000}, {" 2", 1000}, {"Wed, 21 Oct 2015 07:28:00 GMT", 1000}, {"2\xc2\xa0", 1000},
        {"18446744073709551615", kMax},             // saturates instead of wrapping
        {"18446744073709552", kMax},                // x 1000 would pass 2^64
        {"18446744073709551", 18446744073709551000u},
        {"18446744073709551616", 1000},             // not a 64-bit number at all
    };
    for (const Case& c : cases) {
        std::string v = c.value ? c.value : "";
        EXPECT_EQ(retry_after_ms(c.value ? &v : nullptr), c.ms) << (c.value ? c.value : "(absent)");
    }
    EXPECT_EQ(retry_after_ms(unread(429, {{"Retry-After", "2"}})), 2000u);
}

TEST(ProxyText, SchemeLessTextsAreHttpAndSocksGetPort1080) {
    struct Case {
        const char* text;
        const char* url;
    };
    const Case cases[] = {
        {"127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"http://p:8080", "http://p:8080"},
        {"socks5://p", "socks5://p:1080"},
        {"socks5h://user:pw@p/", "socks5h://user:pw@p:1080/"},
        {"SOCKS4a://[::1]", "SOCKS4a://[::1]:1080"},
        {"socks4://p:9050", "socks4://p:9050"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_proxy(c.text), c.url);
}

TEST(ProxyText, AnUnusableProxyFailsConstructionWithoutEchoingIt) {
    for (const char* text : {"http://user:hunter2@[::1", "ftp://user:hunter2@proxy:21", "http://user:hunter2@p:99999"}) {
        ExchangeConfig c = config();
        c.proxy = text;
        auto made = bn::BinanceAdapter::create(c);
        ASSERT_TRUE(std::holds_alternative<std::string>(made)) << text;
        EXPECT_EQ(std::get<std::string>(made), "failed to create HTTP client: invalid proxy URL");
    }
    ExchangeConfig c = config();
    c.proxy = "127.0.0.1:3128";
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<okx::OkxAdapter>>(okx::OkxAdapter::create(c)));

    // The same rule for the environment's proxy when none is configured.
    setenv("HTTPS_PROXY", "ftp://user:hunter2@proxy:21", 1);
    auto from_env = okx::OkxAdapter::create(config());
    unsetenv("HTTPS_PROXY");
    ASSERT_TRUE(std::holds_alternative<std::string>(from_env));
    EXPECT_EQ(std::get<std::string>(from_env), "failed to create HTTP client: invalid proxy URL");
}

TEST(BinanceReplies, StatusAndBodyTable) {
    using bn::ReplyStyle;
    struct Case {
        HttpResponse r;
        ReplyStyle style;
        const char* outcome;
    };
    const Case cases[] = {
        {reply(200, R"({"a":1})"), ReplyStyle::Signed, R"(ok {"a":1})"},
        {reply(200, R"("text")"), ReplyStyle::Signed, R"(ok "text")"},
        {reply(201, "[1,2]"), ReplyStyle::Public, "ok [1,2]"},
        {reply(429, R"({"code":-1003,"msg":"Too many"})"), ReplyStyle::Signed, "rate limited: wait 1000ms"},
        {unread(429, {{"retry-after", "3"}}), ReplyStyle::Signed, "rate limited: wait 3000ms"},
        {unread(418, {{"Retry-After", "+7"}}), ReplyStyle::Public, "rate limited: wait 7000ms"},
        {reply(400, R"({"code":-1121,"msg":"Invalid symbol."})"), ReplyStyle::Signed,
         "api error: code=-1121, msg=Invalid symbol."},
        {reply(400, "[1]"), ReplyStyle::Signed, "api error: code=-1, msg=unknown error"},
        {reply(400, R"({"code":"-1121","msg":7})"), ReplyStyle::Signed, "api error: code=-1, msg=unknown error"},
        {reply(400, R"({"code":4294967297})"), ReplyStyle::Signed, "api error: code=1, msg=unknown error"},
        {reply(400, R"({"code":-4294967297})"), ReplyStyle::Signed, "api error: code=-1, msg=unknown error"},
        {reply(400, R"({"code":9223372036854775808})"), ReplyStyle::Signed, "api error: code=-1, msg=unknown error"},
        {reply(400, R"({"code":5.0,"msg":"m"})"), ReplyStyle::Signed, "api error: code=-1, msg=m"},
        {reply(400, R"({"code": -1121, "msg": "x y"})"), ReplyStyle::Public,
         R"(api error: code=400, msg={"code":-1121,"msg":"x y"})"},
        {reply(502, "<html>Bad Gateway</html>"), ReplyStyle::Signed, "network error: error decoding response body"},
        {reply(200, ""), ReplyStyle::Public, "network error: error decoding response body"},
        {reply(200, "{", {}, BodyState::TooLarge), ReplyStyle::Signed, "network error: error decoding response body"},
    };
    for (const Case& c : cases) {
        std::string got = outcome(bn::read_reply(c.r, c.style));
        EXPECT_EQ(got.substr(0, std::string(c.outcome).size()), c.outcome) << c.r.status << " " << c.r.body;
    }
}

TEST(BinanceReplies, ADecodingErrorDoesNotQuoteAnErrorPageThatEchoesTheSignedUrl) {
    for (const char* page : {"Cannot GET /api/v3/account?timestamp=1&signature=deadbeef", "signature=deadbeef",
                             "{\"signature\": deadbeef}"}) {
        JsonResult r = bn::read_reply(reply(404, page), bn::ReplyStyle::Signed);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display().rfind("network error: error decoding response body: ", 0), 0u);
        EXPECT_EQ(r.error().display().find("deadbeef"), std::string::npos) << r.error().display();
        EXPECT_EQ(r.error().display().find("signature"), std::string::npos) << r.error().display();
    }
}

TEST(OkxReplies, ReaderOfPublicPathAndPathB) {
    struct Case {
        HttpResponse r;
        const char* outcome;
    };
    const Case cases[] = {
        {reply(200, R"({"code":"0","data":[]})"), R"(ok {"code":"0","data":[]})"},
        {reply(400, R"({"code":"0","data":[]})"), R"(ok {"code":"0","data":[]})"},
        {unread(401), "authentication failed: OKX 401 unauthorized"},
        {unread(429, {{"Retry-After", "2"}}), "rate limited: wait 2000ms"},
        {unread(429), "rate limited: wait 1000ms"},
        {unread(503), "api error: code=503, msg=503 Service Unavailable"},
        {unread(502), "api error: code=502, msg=502 Bad Gateway"},
        {unread(599), "api error: code=599, msg=599 <unknown status code>"},
        {unread(509), "api error: code=509, msg=509 <unknown status code>"},
        {reply(200, R"({"code":"51000","msg":"x"})"), "api error: code=51000, msg=x"},
        {reply(200, R"({"code":0,"msg":"x"})"), "api error: code=-1, msg=x"},
        {reply(200, R"({"code":"2147483648","msg":"x"})"), "api error: code=-1, msg=x"},
        {reply(200, R"({"code":"-2147483648","msg":"x"})"), "api error: code=-2147483648, msg=x"},
        {reply(200, R"({"code":"abc"})"), "api error: code=-1, msg=unknown"},
        {reply(200, R"({"code":"+7","msg":"x"})"), "api error: code=7, msg=x"},
        {reply(404, "not json"), "network error: error decoding response body"},
    };
    for (const Case& c : cases) {
        std::string got = outcome(okx::parse_okx_response(c.r));
        EXPECT_EQ(got.substr(0, std::string(c.outcome).size()), c.outcome) << c.r.status << " " << c.r.body;
    }
    for (unsigned s : {401u, 429u, 500u, 599u}) EXPECT_FALSE(okx::okx_reads_body(s));
    for (unsigned s : {200u, 400u, 404u, 600u}) EXPECT_TRUE(okx::okx_reads_body(s));
}

TEST(OkxReplies, StatusAndCodeReaderOfPathA) {
    struct Case {
        HttpResponse r;
        const char* outcome;
    };
    const Case cases[] = {
        {reply(200, R"({"code":"0","data":[1]})"), R"(ok {"code":"0","data":[1]})"},
        {reply(401, R"({"code":"50113","msg":"Invalid Sign"})"), "api error: code=50113, msg=Invalid Sign"},
        {reply(429, R"({"code":"50011","msg":"Too Many Requests"})"), "api error: code=50011, msg=Too Many Requests"},
        {reply(400, R"({"code":"0"})"), "api error: code=0, msg=unknown error"},
        {reply(200, R"({"code":"1"})"), "api error: code=1, msg=unknown error"},
        {reply(502, "<html>Bad Gateway</html>"), "network error: error decoding response body"},
    };
    for (const Case& c : cases) {
        std::string got = outcome(okx::parse_okx_path_a(c.r));
        EXPECT_EQ(got.substr(0, std::string(c.outcome).size()), c.outcome) << c.r.status << " " << c.r.body;
    }
}

TEST(OkxHeaders, PathAOrderAndTestNetworkHeader) {
    for (bool testnet : {false, true}) {
        ExchangeConfig c = config();
        c.testnet = testnet;
        auto a = std::get<std::shared_ptr<okx::OkxAdapter>>(okx::OkxAdapter::create(c));
        auto h = a->auth_headers_at("2020-12-08T09:08:57.715Z", "GET", "/api/v5/account/positions?instType=SWAP", "");
        std::vector<std::string> names;
        for (auto& x : h) names.push_back(x.name);
        std::vector<std::string> expected = {"OK-ACCESS-KEY", "OK-ACCESS-SIGN", "OK-ACCESS-TIMESTAMP",
                                             "OK-ACCESS-PASSPHRASE"};
        if (testnet) expected.push_back("x-simulated-trading");
        EXPECT_EQ(names, expected);
        EXPECT_EQ(h[0].value, "the-key");
        EXPECT_EQ(h[1].value, okx::signature(sign::HmacKey("the-secret"), "2020-12-08T09:08:57.715Z", "GET",
                                                   "/api/v5/account/positions?instType=SWAP", ""));
        EXPECT_EQ(h[2].value, "2020-12-08T09:08:57.715Z");
        EXPECT_EQ(h[3].value, "");  // no passphrase configured: sent empty
        if (testnet) EXPECT_EQ(h[4].value, "1");
    }
}

TEST(AdapterState, StreamNamesChannelArgumentsAndFuturesBase) {
    EXPECT_EQ(bn::BinanceAdapter::build_streams({Symbol("BTCUSDT"), Symbol("ethusdt")}),
              (std::vector<std::string>{"btcusdt@depth20@100ms", "btcusdt@ticker", "btcusdt@trade", "btcusdt@kline_1m",
                                        "ethusdt@depth20@100ms", "ethusdt@ticker", "ethusdt@trade", "ethusdt@kline_1m"}));
    EXPECT_EQ(okx::OkxAdapter::channel_args({Symbol("BTC-USDT")}).dump(),
              R"([{"channel":"tickers","instId":"BTC-USDT"},{"channel":"books5","instId":"BTC-USDT"},)"
              R"({"channel":"trades","instId":"BTC-USDT"}])");
    struct Case {
        bool testnet;
        std::optional<std::string> configured;
        const char* base;
    };
    const Case cases[] = {
        {false, std::nullopt, "https://fapi.binance.com"},
        {true, std::nullopt, "https://testnet.binancefuture.com"},
        {true, "http://127.0.0.1:1", "http://127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        ExchangeConfig cfg = config();
        cfg.testnet = c.testnet;
        cfg.fapi_base_url = c.configured;
        EXPECT_EQ(std::get<std::shared_ptr<bn::BinanceAdapter>>(bn::BinanceAdapter::create(cfg))->fapi_base(), c.base);
    }
}

TEST(AdapterState, CacheReadsAreExactAndTheChannelDropsItsOldestMessage) {
    auto a = std::get<std::shared_ptr<bn::BinanceAdapter>>(bn::BinanceAdapter::create(config()));
    EXPECT_FALSE(a->state().connected);
    EXPECT_FALSE(a->get_ticker(Symbol("BTCUSDT")));
    Ticker t;
    t.symbol = Symbol("BTCUSDT");
    t.last = *kelvo_core::parse_decimal("65000.10").value;
    a->state().ticker_cache->value["BTCUSDT"] = t;
    ASSERT_TRUE(a->get_ticker(Symbol("BTCUSDT")));
    EXPECT_EQ(a->get_ticker(Symbol("BTCUSDT"))->last.to_string(), "65000.10");
    EXPECT_FALSE(a->get_ticker(Symbol("btcusdt")));
    EXPECT_FALSE(a->get_depth(Symbol("BTCUSDT")));

    MessageChannel& ch = *a->state().channel;
    for (size_t i = 0; i < MessageChannel::kCapacity + 2; ++i) {
        Ticker m;
        m.symbol = Symbol(std::to_string(i));
        ch.send(m);
    }
    EXPECT_EQ(ch.size(), MessageChannel::kCapacity);
    EXPECT_EQ(ch.dropped(), 2u);
    EXPECT_EQ(std::get<Ticker>(*ch.try_recv()).symbol.text(), "2");
}

namespace {
kelvo_net::Task<int> wait_then(Notify& n, int v) {
    co_await n.wait();
    co_return v;
}
kelvo_net::Task<int> notify_later(Notify& n) {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, wait_then(n, 1), boost::asio::detached);
    boost::asio::co_spawn(ex, wait_then(n, 2), boost::asio::detached);
    boost::asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(boost::asio::use_awaitable);
    int waiting = (int)n.waiting();
    n.notify_waiters();
    co_return waiting;
}
}  // namespace

TEST(AdapterState, ShutdownSignalWakesEveryWaiterAndIsNotKept) {
    kelvo_net::Runtime rt;
    auto a = std::get<std::shared_ptr<bn::BinanceAdapter>>(bn::BinanceAdapter::create(config()));
    Notify& n = *a->state().shutdown;
    n.notify_waiters();  // nobody waits: not kept
    EXPECT_EQ(kelvo_net::block_on(rt, notify_later(n)), 2);
    EXPECT_EQ(n.waiting(), 0u);
}
