// The REST transports against real local peers: the scripted HTTP peer (plain and TLS) and a forwarding proxy,
// each a subprocess on 127.0.0.1.
#include "exchange/adapters/binance.hpp"
#include "exchange/adapters/okx.hpp"
#include "exchange/query.hpp"
#include "exchange/sign/binance.hpp"
#include "net/asio.hpp"
#include "peer_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kelvo_exchange;
using exchange_test::HttpPeerControl;
using exchange_test::PeerProcess;
using exchange_test::header_of;
using exchange_test::json_reply;
using nlohmann::json;
namespace bn = kelvo_exchange::binance;

namespace {

// The three credentials are long, distinct strings, so expect_no_secret can search error texts for
// each one without matching ordinary words by chance.
constexpr const char* kKey = "K3y-abcdefghijklmnopqrstuvwxyz";
constexpr const char* kSecret = "S3cret-0123456789abcdefghijklmno";
constexpr const char* kPassphrase = "Pa55phrase-xyz";

// These variables can steer proxy choice and CA trust. They are cleared around every test so the
// runner's shell, or an earlier test's setenv, cannot route requests or change which certificates
// are trusted.
const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                       "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                       "SSL_CERT_FILE"};

class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kProxyVariables) unsetenv(v);
    }
    // Clearing again after the test matters because tests set proxies and SSL_CERT_FILE with
    // setenv, and those would otherwise leak into the next test in the same process.
    void TearDown() override {
        for (const char* v : kProxyVariables) unsetenv(v);
    }

    // The spot and futures base URLs both point at one peer, so the rest_* and fapi_* calls land
    // on the same scripted server. The testnet flag is passed through, and the OKX test sees it as
    // the x-simulated-trading header.
    ExchangeConfig config(const std::string& base, bool testnet = false) {
        ExchangeConfig c;
        c.api_key = kelvo_net::Secret(kKey);
        c.api_secret = kelvo_net::Secret(kSecret);
        c.passphrase = kelvo_net::Secret(kPassphrase);
        c.rest_base_url = base;
        c.fapi_base_url = base;
        c.testnet = testnet;
        return c;
    }
    std::shared_ptr<bn::BinanceAdapter> binance(const ExchangeConfig& c) {
        // create returns either the adapter or an error text. Throwing on the text makes a bad
        // config fail the test loudly instead of leaving a null pointer to dereference later.
        auto made = bn::BinanceAdapter::create(c);
        if (auto* e = std::get_if<std::string>(&made)) throw std::runtime_error(*e);
        return std::get<0>(made);
    }
    std::shared_ptr<okx::OkxAdapter> okx_adapter(const ExchangeConfig& c) {
        auto made = okx::OkxAdapter::create(c);
        if (auto* e = std::get_if<std::string>(&made)) throw std::runtime_error(*e);
        return std::get<0>(made);
    }
    template <class T>
    T run(kelvo_net::Task<T> task) {
        // Each call drives one task to completion on the fixture's runtime, so the tests read as
        // sequential code. rt_ lives as long as the fixture.
        return kelvo_net::block_on(rt_, std::move(task));
    }

    kelvo_net::Runtime rt_;
};

// With no '?', find returns npos, and npos + 1 wraps to 0, so the whole target comes back. For
// example, "/x?a=1" gives "a=1" and "/x" gives "/x".
std::string query_of(const std::string& target) { return target.substr(target.find('?') + 1); }
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

std::vector<std::string> header_names(const json& request) {
    std::vector<std::string> out;
    // The peer records headers as [name, value] pairs in arrival order. Keeping only the names
    // lets tests compare the exact order in which the client wrote them.
    for (auto& kv : request["headers"]) out.push_back(kv[0]);
    return out;
}

// No secret, signature, query or proxy password in an error's texts.
void expect_no_secret(const ExchangeError& e, const std::string& extra = "") {
    // Each text is searched for every credential, for the markers of a signed query ("signature",
    // "timestamp", "?") and for an optional extra such as a proxy password. An empty extra is
    // skipped because find("") matches at 0 and would fail every check.
    for (std::string text : {e.display(), std::string(e.code()), e.text()}) {
        for (std::string secret : {std::string(kKey), std::string(kSecret), std::string(kPassphrase),
                                   std::string("signature"), std::string("timestamp"), std::string("?"), extra}) {
            if (secret.empty()) continue;
            EXPECT_EQ(text.find(secret), std::string::npos) << text << " holds " << secret;
        }
    }
}

}  // namespace

TEST_F(Loopback, BinanceSignedRequestsCarryTheKeyAndSignExactlyTheBytesSent) {
    // The peer is started with two ports. port() and url() take the adapters' traffic, and port(1)
    // is the control channel that scripts replies and reads back the recorded requests.
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {}, 2);
    HttpPeerControl ctl{peer.port(1)};
    for (const char* path : {"/api/v3/account", "/api/v3/order", "/fapi/v2/account", "/fapi/v1/leverage"})
        ctl.script(path, json::array({json_reply({{"ok", true}})}));
    auto a = binance(config(peer.url()));

    // A value holding "&" and "=" stays one percent-encoded value under the signature.
    std::string q = Query().add("symbol", "BTCUSDT&side=SELL").text();
    ASSERT_TRUE(run(a->rest_get("/api/v3/account", q)));
    ASSERT_TRUE(run(a->rest_post("/api/v3/order", "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.010")));
    ASSERT_TRUE(run(a->rest_delete("/api/v3/order", Query().add("origClientOrderId", "x").text())));
    ASSERT_TRUE(run(a->fapi_get("/fapi/v2/account", "")));
    ASSERT_TRUE(run(a->fapi_post("/fapi/v1/leverage", "symbol=BTCUSDT&leverage=5")));

    json reqs = ctl.requests();
    ASSERT_EQ(reqs.size(), 5u);
    const char* methods[] = {"GET", "POST", "DELETE", "GET", "POST"};
    for (size_t i = 0; i < reqs.size(); ++i) {
        const json& r = reqs[i];
        EXPECT_EQ(r["method"], methods[i]);
        EXPECT_EQ(header_of(r, "X-MBX-APIKEY"), kKey);
        std::string target = r["target"];
        std::string query = query_of(target);
        // The signature is the last parameter, so rfind finds it, and everything before
        // "&signature=" is the query the client actually signed.
        size_t sig = query.rfind("&signature=");
        ASSERT_NE(sig, std::string::npos) << target;
        std::string unsigned_part = query.substr(0, sig);
        std::string body = exchange_test::base64_decode(r["body_b64"]);
        // sig + 11 skips the 11 characters of "&signature=". The expected value signs the query
        // followed by the decoded body, which is empty for GET and DELETE, so each method is
        // checked against the exact bytes on the wire.
        EXPECT_EQ(query.substr(sig + 11), binance::sign_query(unsigned_part + body, kSecret)) << target;
        EXPECT_NE(unsigned_part.find("timestamp="), std::string::npos);
    }
    // This 31-character prefix shows that "&" and "=" were encoded as %26 and %3D inside one
    // value, and that timestamp was appended after the caller's query.
    EXPECT_EQ(query_of(reqs[0]["target"]).substr(0, 31), "symbol=BTCUSDT%26side%3DSELL&ti");
    EXPECT_EQ(exchange_test::base64_decode(reqs[1]["body_b64"]), "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.010");
    // rest_post sends the caller's parameters in the form body, so the query holds only timestamp
    // and signature.
    EXPECT_EQ(query_of(reqs[1]["target"]).substr(0, 10), "timestamp=");
    // On POST the key header comes before Content-Type, and Content-Length is written last.
    EXPECT_EQ(header_names(reqs[1]),
              (std::vector<std::string>{"Host", "Accept", "X-MBX-APIKEY", "Content-Type", "Content-Length"}));
    EXPECT_EQ(header_of(reqs[1], "Content-Type"), "application/x-www-form-urlencoded");
    // Unlike rest_post, fapi_post puts the parameters in the query and sends an empty body.
    EXPECT_EQ(query_of(reqs[4]["target"]).substr(0, 36), "symbol=BTCUSDT&leverage=5&timestamp=");
    EXPECT_EQ(reqs[4]["body_b64"], "");
}

TEST_F(Loopback, BinanceRateLimitsAndErrorReplies) {
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {}, 2);
    HttpPeerControl ctl{peer.port(1)};
    // The four replies are consumed in order, one per request: a 418 with Retry-After 120, a bare
    // 429, a 401 with an API error body, and a 502 with an HTML body.
    ctl.script("/api/v3/account", json::array({json{{"status", 418}, {"headers", json::array({json::array({"Retry-After", "120"})})}},
                                                json{{"status", 429}},
                                                json_reply({{"code", -2015}, {"msg", "Invalid API-key"}}, 401),
                                                json{{"status", 502}, {"body", "<html>bad gateway</html>"}}}));
    ctl.script("/fapi/v1/premiumIndex", json::array({json_reply({{"code", -1121}, {"msg", "Invalid symbol."}}, 400),
                                                      json{{"status", 429}, {"headers", json::array({json::array({"Retry-After", "3"})})}}}));
    auto a = binance(config(peer.url()));
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) {
        JsonResult r = run(a->rest_get("/api/v3/account", ""));
        ASSERT_FALSE(r);
        // Cutting at 45 characters keeps the stable prefix. The decode-error line is exactly 45
        // characters, so any detail after it is dropped, while shorter texts are compared whole.
        got.push_back(r.error().display().substr(0, 45));
        expect_no_secret(r.error());
    }
    // Retry-After is read as seconds and reported in milliseconds, so 120 becomes 120000ms. A 429
    // without the header gives 1000ms. The 401 body's own code -2015 is surfaced, and an HTML body
    // becomes a network decode error.
    EXPECT_EQ(got, (std::vector<std::string>{"rate limited: wait 120000ms", "rate limited: wait 1000ms",
                                             "api error: code=-2015, msg=Invalid API-key",
                                             "network error: error decoding response body: "}));
    JsonResult pub = run(a->fapi_get_public("/fapi/v1/premiumIndex", Query().add("symbol", "BTCUSDT").text()));
    ASSERT_FALSE(pub);
    // On the public futures path, a 400 is reported with the HTTP status as the code and the raw
    // body as msg, instead of the body's -1121.
    EXPECT_EQ(pub.error().display(), R"(api error: code=400, msg={"code":-1121,"msg":"Invalid symbol."})");
    pub = run(a->fapi_get_public("/fapi/v1/premiumIndex", std::nullopt));
    // Here Retry-After 3 becomes 3000ms.
    EXPECT_EQ(pub.error().display(), "rate limited: wait 3000ms");
    json reqs = ctl.requests();
    // Requests 0 to 3 were the account calls, so 4 and 5 are the public ones. A nullopt query
    // leaves no '?' on the target at all.
    EXPECT_EQ(reqs[4]["target"], "/fapi/v1/premiumIndex?symbol=BTCUSDT");
    EXPECT_EQ(reqs[5]["target"], "/fapi/v1/premiumIndex");
    EXPECT_EQ(header_of(reqs[5], "X-MBX-APIKEY"), "");  // public requests carry no key
}

TEST_F(Loopback, OkxSignedPathsSendTheirHeadersInOrderAndSignThePathSent) {
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {}, 2);
    HttpPeerControl ctl{peer.port(1)};
    // The OKX success body carries its code as the string "0".
    json ok = json_reply({{"code", "0"}, {"data", json::array()}});
    for (const char* path : {"/api/v5/account/positions", "/api/v5/trade/order", "/api/v5/account/set-leverage",
                             "/api/v5/public/funding-rate"})
        ctl.script(path, json::array({ok}));
    // positions is called twice in each round against a one-reply script, and every call succeeds,
    // so the peer keeps serving a script's last reply once the script is used up.
    for (bool testnet : {true, false}) {
        auto a = okx_adapter(config(peer.url(), testnet));
        ASSERT_TRUE(run(a->rest_get("/api/v5/account/positions?instType=SWAP")));
        ASSERT_TRUE(run(a->rest_post("/api/v5/trade/order", R"({"instId":"BTC-USDT","sz":"1"})")));
        ASSERT_TRUE(run(a->send_okx_signed("POST", "/api/v5/account/set-leverage", std::string(R"({"lever":"5"})"))));
        ASSERT_TRUE(run(a->send_okx_signed("GET", "/api/v5/account/positions?instType=SWAP", std::nullopt)));
        ASSERT_TRUE(run(a->send_okx_public(
            with_query("/api/v5/public/funding-rate", Query().add("instId", "BTC-USDT-SWAP&x=1")))));
    }
    json reqs = ctl.requests();
    ASSERT_EQ(reqs.size(), 10u);
    using V = std::vector<std::string>;
    for (int round = 0; round < 2; ++round) {
        bool testnet = round == 0;
        // Each round sends five requests, so r points at that round's block. r[3], the signed GET
        // through send_okx_signed, is checked only by the signature loop below.
        const json* r = &reqs[round * 5];
        V sim = testnet ? V{"x-simulated-trading"} : V{};
        auto with = [&](V a, const V& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        V client_prefix = {"Host", "Accept"};
        // rest_get and rest_post write the headers in the order KEY, SIGN, TIMESTAMP, PASSPHRASE.
        // The testnet header follows the auth headers.
        EXPECT_EQ(header_names(r[0]), with(with(client_prefix, {"OK-ACCESS-KEY", "OK-ACCESS-SIGN",
                                                                 "OK-ACCESS-TIMESTAMP", "OK-ACCESS-PASSPHRASE"}), sim));
        EXPECT_EQ(header_names(r[1]),
                  with(with(with(client_prefix, {"Content-Type", "OK-ACCESS-KEY", "OK-ACCESS-SIGN",
                                                 "OK-ACCESS-TIMESTAMP", "OK-ACCESS-PASSPHRASE"}), sim),
                       {"Content-Length"}));
        // send_okx_signed writes TIMESTAMP before SIGN and puts Content-Type after the auth
        // headers, whereas rest_post puts it before them. Content-Length comes last on both paths.
        EXPECT_EQ(header_names(r[2]),
                  with(with(with(client_prefix, {"OK-ACCESS-KEY", "OK-ACCESS-TIMESTAMP", "OK-ACCESS-SIGN",
                                                 "OK-ACCESS-PASSPHRASE"}), sim),
                       {"Content-Type", "Content-Length"}));
        EXPECT_EQ(header_names(r[4]), client_prefix);  // public: no authentication header
        for (int i = 0; i < 4; ++i) {
            std::string body = exchange_test::base64_decode(r[i]["body_b64"]);
            std::string ts = header_of(r[i], "OK-ACCESS-TIMESTAMP");
            EXPECT_EQ(ts.size(), 24u);
            EXPECT_EQ(header_of(r[i], "OK-ACCESS-KEY"), kKey);
            EXPECT_EQ(header_of(r[i], "OK-ACCESS-PASSPHRASE"), kPassphrase);
            // The signature is recomputed from the sent timestamp header, the method, the full
            // target including its query, and the body. It can only match if the client signed
            // exactly what it sent.
            EXPECT_EQ(header_of(r[i], "OK-ACCESS-SIGN"),
                      okx::signature(sign::HmacKey(kSecret), ts, std::string(r[i]["method"]),
                                           std::string(r[i]["target"]), body));
            if (testnet) EXPECT_EQ(header_of(r[i], "x-simulated-trading"), "1");
        }
        EXPECT_EQ(exchange_test::base64_decode(r[1]["body_b64"]), R"({"instId":"BTC-USDT","sz":"1"})");
        // with_query encodes the value's "&" and "=", so "x=1" cannot turn into a second
        // parameter.
        EXPECT_EQ(r[4]["target"], "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP%26x%3D1");
    }
}

TEST_F(Loopback, OkxRefusesOtherMethodsAndReadsErrorsPerPath) {
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {}, 2);
    HttpPeerControl ctl{peer.port(1)};
    json err401 = json_reply({{"code", "50113"}, {"msg", "Invalid Sign"}}, 401);
    ctl.script("/a", json::array({err401}));
    ctl.script("/b", json::array({err401}));
    ctl.script("/html", json::array({json{{"status", 502}, {"body", "<html>bad gateway</html>"}}}));
    auto a = okx_adapter(config(peer.url()));
    // PUT is refused, and method names are case-sensitive, so lowercase "get" is refused too. Both
    // are rejected before any byte is sent.
    for (const char* method : {"PUT", "get"}) {
        JsonResult r = run(a->send_okx_signed(method, "/a", std::nullopt));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), std::string("order rejected: unsupported HTTP method ") + method);
    }
    EXPECT_EQ(ctl.requests().size(), 0u);  // nothing sent
    // /a and /b have separate one-reply scripts, so each path reads the same 401. rest_get
    // surfaces the body's code and msg, while send_okx_signed maps any 401 to an authentication
    // failure.
    EXPECT_EQ(run(a->rest_get("/a")).error().display(), "api error: code=50113, msg=Invalid Sign");
    EXPECT_EQ(run(a->send_okx_signed("GET", "/b", std::nullopt)).error().display(),
              "authentication failed: OKX 401 unauthorized");
    // For the HTML 502, rest_get cannot parse the body and reports a Network error.
    // send_okx_public reports the HTTP status as the code and the status line as msg.
    EXPECT_EQ(run(a->rest_get("/html")).error().code(), "Network");
    EXPECT_EQ(run(a->send_okx_public("/html")).error().display(), "api error: code=502, msg=502 Bad Gateway");
}

TEST_F(Loopback, NetworkErrorsNameTheHostOnly) {
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {}, 2);
    std::string base = peer.url();
    int port = peer.port();
    peer.stop();  // nothing listens there any more
    auto b = binance(config(base));
    auto o = okx_adapter(config(base));
    std::vector<JsonResult> results;
    results.push_back(run(b->rest_get("/api/v3/account", "symbol=BTCUSDT")));
    results.push_back(run(b->rest_post("/api/v3/order", "symbol=BTCUSDT")));
    results.push_back(run(b->fapi_get_public("/fapi/v1/time", std::string("a=b"))));
    results.push_back(run(o->rest_get("/api/v5/account/balance?ccy=BTC")));
    results.push_back(run(o->send_okx_signed("GET", "/api/v5/account/config?x=1", std::nullopt)));
    for (const JsonResult& r : results) {
        ASSERT_FALSE(r);
        // The text names only the host and port. No path, query or credential appears, and
        // expect_no_secret confirms this.
        EXPECT_EQ(r.error().display(),
                  "network error: error sending request to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
        expect_no_secret(r.error());
    }
    ExchangeConfig bad = config("not a url");
    // Adapter creation accepts the bad URL, because binance() would otherwise throw. The failure
    // comes only when a request is built, before any connection.
    EXPECT_EQ(run(binance(bad)->rest_get("/x", "")).error().display(), "network error: error building request");
}

TEST_F(Loopback, ConfiguredProxyCarriesPlainRequestsAndReplacesTheEnvironment) {
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {}, 2);
    PeerProcess proxy("tests/exchange/peers/connect_proxy.py");
    HttpPeerControl ctl{peer.port(1)};
    ctl.script("/fapi/v1/time", json::array({json_reply({{"serverTime", 1}})}));
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);  // a dead proxy: used only if the configured one were ignored
    ExchangeConfig c = config("http://exchange.test:" + std::to_string(peer.port()));
    c.proxy = "user:hunter2@127.0.0.1:" + std::to_string(proxy.port());  // no scheme: an HTTP proxy
    auto a = binance(c);
    JsonResult r = run(a->fapi_get_public("/fapi/v1/time", std::nullopt));
    ASSERT_TRUE(r) << r.error().display();
    json log = json::parse(exchange_test::control(proxy.port(), "GET", "/_proxy/log"));
    ASSERT_EQ(log.size(), 1u);
    // The absolute-form target shows that the request went through the configured HTTP proxy
    // rather than directly, and not to the dead environment proxy.
    EXPECT_EQ(log[0]["target"], "http://exchange.test:" + std::to_string(peer.port()) + "/fapi/v1/time");
    // The credentials in the proxy string become a Basic Proxy-Authorization header.
    EXPECT_EQ(header_of(log[0], "Proxy-Authorization"), "Basic dXNlcjpodW50ZXIy");

    proxy.stop();
    JsonResult down = run(a->fapi_get("/fapi/v2/account", ""));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().code(), "Network");
    // With the proxy gone, the Network error must not reveal the proxy password, which is passed
    // as the extra secret.
    expect_no_secret(down.error(), "hunter2");
}

TEST_F(Loopback, ProxyEnvironmentIsObeyedUnlessNoProxyExcludesTheHost) {
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {}, 2);
    PeerProcess proxy("tests/exchange/peers/connect_proxy.py");
    HttpPeerControl ctl{peer.port(1)};
    ctl.script("/api/v5/public/time", json::array({json_reply({{"code", "0"}})}));
    std::string base = "http://okx.test:" + std::to_string(peer.port());
    // The lowercase http_proxy is set to the live proxy, so the first request, to okx.test, goes
    // through it.
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    ASSERT_TRUE(run(okx_adapter(config(base))->send_okx_public("/api/v5/public/time")));
    setenv("NO_PROXY", "127.0.0.1", 1);
    ASSERT_TRUE(run(okx_adapter(config(peer.url()))->send_okx_public("/api/v5/public/time")));
    json log = json::parse(exchange_test::control(proxy.port(), "GET", "/_proxy/log"));
    ASSERT_EQ(log.size(), 1u);  // the second request went direct
    EXPECT_EQ(log[0]["target"], base + "/api/v5/public/time");
    // Both requests reached the peer, one through the proxy and one directly.
    EXPECT_EQ(ctl.requests().size(), 2u);
}

// TLS: the host names are reached through the local proxy, which connects every tunnel to 127.0.0.1.
class TlsLoopback : public Loopback {
protected:
    // A single Certificates set for "peer.test" serves every TLS test. Its ca, cert and key paths
    // are used below, and the heap object is freed in TearDownTestSuite.
    static void SetUpTestSuite() { certs_ = new exchange_test::Certificates("peer.test"); }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    static exchange_test::Certificates* certs_;
};
exchange_test::Certificates* TlsLoopback::certs_ = nullptr;

TEST_F(TlsLoopback, VerifiesTheChainAndTheHostNameAndSendsSni) {
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {"--tls", certs_->cert, certs_->key}, 2);
    PeerProcess proxy("tests/exchange/peers/connect_proxy.py");
    HttpPeerControl ctl{peer.port(1)};
    ctl.script("/fapi/v1/time", json::array({json_reply({{"serverTime", 1}})}));
    std::string port = std::to_string(peer.port());
    // Only HTTPS_PROXY is set, so the https requests below are tunnelled through the local proxy.
    setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);

    // Untrusted: the private CA is not in the system store.
    JsonResult untrusted = run(binance(config("https://peer.test:" + port))->fapi_get("/fapi/v1/time", ""));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().display(), "network error: error sending request to peer.test:" + port + ": certificate verify failed");
    expect_no_secret(untrusted.error());

    // Pointing SSL_CERT_FILE at the private CA lets the peer's chain verify. The next adapter is
    // created after the setenv.
    setenv("SSL_CERT_FILE", certs_->ca.c_str(), 1);
    JsonResult trusted = run(binance(config("https://peer.test:" + port))->fapi_get("/fapi/v1/time", ""));
    ASSERT_TRUE(trusted) << trusted.error().display();
    // other.test gets a valid chain, but the certificate names peer.test, so the host-name check
    // fails.
    JsonResult wrong_host = run(okx_adapter(config("https://other.test:" + port))->rest_get("/fapi/v1/time"));
    ASSERT_FALSE(wrong_host);
    EXPECT_EQ(wrong_host.error().display(), "network error: error sending request to other.test:" + port + ": certificate verify failed");

    // SOCKS5h tunnels TLS as well, the name travelling to the proxy and into SNI.
    ExchangeConfig socks = config("https://peer.test:" + port);
    socks.proxy = "socks5h://127.0.0.1:" + std::to_string(proxy.port());
    JsonResult via_socks = run(binance(socks)->fapi_get("/fapi/v1/time", ""));
    ASSERT_TRUE(via_socks) << via_socks.error().display();

    // The untrusted and wrong-host handshakes fail before any HTTP request, so only the trusted
    // request and the SOCKS request reach the peer.
    EXPECT_EQ(ctl.requests().size(), 2u);  // only the trusted requests reached the peer
    json sni = json::parse(exchange_test::control(peer.port(1), "GET", "/_peer/sni"));
    // The peer records every handshake's SNI, including the failed ones, in order: untrusted,
    // trusted, wrong host, and then SOCKS5h.
    EXPECT_EQ(sni, json::array({"peer.test", "peer.test", "other.test", "peer.test"}));
}

TEST_F(Loopback, SocksProxiesTunnelEveryRequest) {
    PeerProcess peer("tests/exchange/peers/rest_peer.py", {}, 2);
    PeerProcess proxy("tests/exchange/peers/connect_proxy.py");
    HttpPeerControl ctl{peer.port(1)};
    ctl.script("/api/v5/public/time", json::array({json_reply({{"code", "0"}})}));
    std::string port = std::to_string(peer.port());
    struct Case {
        const char* scheme;
        const char* host;    // socks4 and socks5 resolve locally: an address; 4a and 5h pass the name on
        const char* user;
        const char* kind;
    };
    // socks5h logs its kind as socks5 because it speaks the same protocol and only passes the name
    // instead of an address. Only the last case carries a username.
    const Case cases[] = {
        {"socks4", "127.0.0.1", "", "socks4"},
        {"socks4a", "exchange.test", "", "socks4a"},
        {"socks5", "127.0.0.1", "", "socks5"},
        {"socks5h", "exchange.test", "user:hunter2@", "socks5"},
    };
    for (const Case& c : cases) {
        ExchangeConfig cfg = config(std::string("http://") + c.host + ":" + port);
        cfg.proxy = std::string(c.scheme) + "://" + c.user + "127.0.0.1:" + std::to_string(proxy.port());
        JsonResult r = run(okx_adapter(cfg)->send_okx_public("/api/v5/public/time"));
        ASSERT_TRUE(r) << c.scheme << ": " << r.error().display();
    }
    json log = json::parse(exchange_test::control(proxy.port(), "GET", "/_proxy/log"));
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i]["kind"], cases[i].kind);
        // The proxy is asked for host:port as given in the base URL. That is the address for
        // socks4 and socks5 and the name for 4a and 5h.
        EXPECT_EQ(log[i]["target"], std::string(cases[i].host) + ":" + port);
    }
    // The username from the proxy string reaches the proxy during the SOCKS5 handshake.
    EXPECT_EQ(log[3]["user"], "user");
    EXPECT_EQ(ctl.requests().size(), 4u);
    EXPECT_EQ(ctl.requests()[0]["target"], "/api/v5/public/time");  // origin form through a tunnel
}
