// The WebSocket client against the WebSocket test peer (and the HTTP peer acting as a refusing proxy).
#include "net/asio.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"
#include "peer_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace kelvo_net {
namespace {

using testing::PeerProcess;
using Json = nlohmann::json;

void clear_proxy_variables() {
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                          "ALL_PROXY", "NO_PROXY"})
        unsetenv(v);
}

// One control call to a peer over the HTTP client itself.
Json control(Runtime& rt, const PeerProcess& peer, const std::string& method, const std::string& path,
             const Json& body = nullptr) {
    auto client = std::get<std::shared_ptr<HttpClient>>(HttpClient::create({}));
    HttpRequest req;
    req.method = method;
    req.url = "http://" + peer.base() + path;
    if (!body.is_null()) req.body = body.dump();
    HttpResult r = block_on(rt, client->send(std::move(req), [](unsigned) { return true; }));
    return Json::parse(std::get<HttpResponse>(r).body);
}

class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override { clear_proxy_variables(); }
    Runtime rt;
};

using Connected = std::variant<std::unique_ptr<WebSocket>, WsError>;

TEST_F(WebSocketTest, MessagesTravelBothWaysAndEveryFrameIsSeen) {
    PeerProcess peer("ws_peer.py");
    control(rt, peer, "POST", "/_peer/script",
            {{"path", "/stream?x=1"}, {"on_open", {"hello"}}, {"echo", true}, {"ping_on_open", true}});
    WsOptions options;
    options.headers.push_back({"X-Token", "t1"});
    auto c = block_on(rt, WebSocket::connect("ws://" + peer.base() + "/stream?x=1", options));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebSocket>>(c)) << std::get<WsError>(c).text;
    WebSocket& ws = *std::get<std::unique_ptr<WebSocket>>(c);

    auto first = block_on(rt, ws.read());
    EXPECT_EQ(std::get<WsMessage>(first).data, "hello");
    EXPECT_FALSE(block_on(rt, ws.send_text("abc")));
    auto echoed = block_on(rt, ws.read());  // the peer's ping is answered while reading
    EXPECT_EQ(std::get<WsMessage>(echoed).data, "abc");
    EXPECT_FALSE(std::get<WsMessage>(echoed).binary);
    EXPECT_FALSE(block_on(rt, ws.send_binary(std::string("\x00\x01", 2))));
    auto bin = block_on(rt, ws.read());
    EXPECT_TRUE(std::get<WsMessage>(bin).binary);
    EXPECT_EQ(std::get<WsMessage>(bin).data, std::string("\x00\x01", 2));
    EXPECT_FALSE(block_on(rt, ws.ping("p")));
    block_on(rt, ws.close());

    Json log = control(rt, peer, "GET", "/_peer/log");
    ASSERT_EQ(log.size(), 1u);
    bool token = false;
    for (const auto& h : log[0]["headers"]) token |= h[0] == "X-Token" && h[1] == "t1";
    EXPECT_TRUE(token);
    // Our frames in the order sent; the pong answering the peer's ping may come before or after the text.
    std::vector<int> ours;
    int pongs = 0;
    for (const auto& f : log[0]["frames"]) {
        int op = f["opcode"].get<int>();
        if (op == 10) ++pongs;
        else ours.push_back(op);
    }
    EXPECT_EQ(ours, (std::vector<int>{1, 2, 9, 8}));
    EXPECT_EQ(pongs, 1);
}

TEST_F(WebSocketTest, CloseByThePeerIsReportedWithItsReason) {
    PeerProcess peer("ws_peer.py");
    control(rt, peer, "POST", "/_peer/script", {{"path", "/s"}, {"close_after", 1}});
    auto c = block_on(rt, WebSocket::connect("ws://" + peer.base() + "/s", {}));
    WebSocket& ws = *std::get<std::unique_ptr<WebSocket>>(c);
    EXPECT_FALSE(block_on(rt, ws.send_text("a")));
    auto r = block_on(rt, ws.read());
    ASSERT_TRUE(std::holds_alternative<WsError>(r));
    EXPECT_EQ(std::get<WsError>(r).kind, WsError::Kind::Closed);
    EXPECT_EQ(std::get<WsError>(r).text, "connection closed by peer: code 1000, bye");
}

TEST_F(WebSocketTest, RefusedUpgradeIsAConnectErrorWithoutCredentials) {
    PeerProcess peer("ws_peer.py");
    control(rt, peer, "POST", "/_peer/script", {{"path", "/s"}, {"reject_status", 403}});
    auto c = block_on(rt, WebSocket::connect("ws://user:secret@" + peer.base() + "/s", {}));
    ASSERT_TRUE(std::holds_alternative<WsError>(c));
    EXPECT_EQ(std::get<WsError>(c).kind, WsError::Kind::Connect);
    EXPECT_EQ(std::get<WsError>(c).text, "websocket connect failed for url (ws://***@" + peer.base() + "/s)");
    auto bad = block_on(rt, WebSocket::connect("http://" + peer.base() + "/s", {}));
    EXPECT_EQ(std::get<WsError>(bad).kind, WsError::Kind::Builder);
}

TEST_F(WebSocketTest, ProxyIsAskedForATunnel) {
    PeerProcess proxy("http_peer.py");
    control(rt, proxy, "POST", "/_peer/script", {{"path", "feed.invalid:80"}, {"replies", {{{"status", 403}}}}});
    WsOptions options;
    options.proxy = "http://" + proxy.base();
    auto c = block_on(rt, WebSocket::connect("ws://feed.invalid/ws", options));
    ASSERT_TRUE(std::holds_alternative<WsError>(c));
    EXPECT_EQ(std::get<WsError>(c).kind, WsError::Kind::Connect);
    Json requests = control(rt, proxy, "GET", "/_peer/requests");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "CONNECT");
    EXPECT_EQ(requests[0]["target"], "feed.invalid:80");
}

TEST_F(WebSocketTest, UnusableProxyTextIsAnError) {
    setenv("ALL_PROXY", "ftp://127.0.0.1:1", 1);
    auto c = block_on(rt, WebSocket::connect("ws://127.0.0.1:9/x", {}));
    clear_proxy_variables();
    ASSERT_TRUE(std::holds_alternative<WsError>(c));
    EXPECT_EQ(std::get<WsError>(c).text, "invalid proxy in ALL_PROXY: unsupported proxy scheme 'ftp'");
}

}  // namespace
}  // namespace kelvo_net
