// What the tests of the exchange operations share: adapters configured against local scripted peers, the requests
// a peer recorded (method, path, decoded query pairs, body, headers) and the check that no error text carries a
// credential, a signature or a query.
#pragma once

#include "exchange/adapters/binance.hpp"
#include "exchange/adapters/okx.hpp"
#include "net/asio.hpp"
#include "peer_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace exchange_test {

// Fixed test credentials; expect_clean searches every error text for each of them.
inline constexpr const char* kOpsKey = "K3y-abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kOpsSecret = "S3cret-0123456789abcdefghijklmno";
inline constexpr const char* kOpsPassphrase = "Pa55phrase-xyz";

// Decodes %XX escapes as hexadecimal, e.g. "a%20b" gives "a b". '+' stays '+', and a '%' with
// fewer than two characters after it is kept literally, so "a%2" stays "a%2". stoi throws when no
// hex digit follows.
inline std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back((char)std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

struct Recorded {
    std::string method, path, query, body;
    std::map<std::string, std::string> params;  // decoded query pairs (the body's too for form bodies)
    // The peer's own record of the request; header() searches its headers list.
    nlohmann::json raw;
    std::string header(const std::string& name) const { return header_of(raw, name); }
};

// Splits on '&', then on the first '=' of each pair. A pair without '=' maps to an empty value, a
// repeated key keeps its last value, and empty text gives an empty map. For example, "a=1&b&a=2"
// yields a=2 and b="".
inline std::map<std::string, std::string> split_pairs(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        size_t eq = pair.find('=');
        out[percent_decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
        start = end + 1;
    }
    return out;
}

// One scripted peer on 127.0.0.1 with its control port.
struct Peer {
    // rest_peer.py prints two ports: index 0 serves the adapter under test and index 1 is the
    // control port.
    PeerProcess process{"tests/exchange/peers/rest_peer.py", {}, 2};
    HttpPeerControl ctl{process.port(1)};
    std::string url() const { return process.url(); }
    // A single reply is wrapped in a one-element list; an array is passed through as the list of
    // replies.
    void script(const std::string& path, const nlohmann::json& reply) const {
        ctl.script(path, reply.is_array() ? reply : nlohmann::json::array({reply}));
    }
    // Converts the peer's records in the order it returns them. The target splits at its first '?'
    // and the body arrives base64-encoded. Form-encoded body pairs are merged over the query pairs
    // and win on equal keys.
    std::vector<Recorded> requests() const {
        std::vector<Recorded> out;
        for (const nlohmann::json& r : ctl.requests()) {
            Recorded x;
            x.raw = r;
            x.method = r["method"];
            std::string target = r["target"];
            size_t q = target.find('?');
            x.path = target.substr(0, q);
            x.query = q == std::string::npos ? "" : target.substr(q + 1);
            x.body = base64_decode(r["body_b64"]);
            x.params = split_pairs(x.query);
            if (x.header("Content-Type") == "application/x-www-form-urlencoded")
                for (auto& kv : split_pairs(x.body)) x.params[kv.first] = kv.second;
            out.push_back(std::move(x));
        }
        return out;
    }
};

class OpsTest : public ::testing::Test {
protected:
    // Clears the proxy variables in both letter cases, so none of them can apply to the loopback
    // requests.
    void SetUp() override {
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                              "ALL_PROXY", "NO_PROXY"})
            unsetenv(v);
    }

    // All three secrets are set for either adapter; the futures base defaults to the same peer.
    kelvo_exchange::ExchangeConfig config(const std::string& base, const std::string& futures_base = "") {
        kelvo_exchange::ExchangeConfig c;
        c.api_key = kelvo_net::Secret(kOpsKey);
        c.api_secret = kelvo_net::Secret(kOpsSecret);
        c.passphrase = kelvo_net::Secret(kOpsPassphrase);
        c.rest_base_url = base;
        c.fapi_base_url = futures_base.empty() ? base : futures_base;
        return c;
    }
    std::shared_ptr<kelvo_exchange::binance::BinanceAdapter> binance(const kelvo_exchange::ExchangeConfig& c,
                                                                              bool connected = true) {
        // create reports failure as a string in the variant; it is turned into an exception so the
        // test stops.
        auto made = kelvo_exchange::binance::BinanceAdapter::create(c);
        if (auto* e = std::get_if<std::string>(&made)) throw std::runtime_error(*e);
        auto a = std::get<0>(made);
        a->state().connected = connected;  // what a successful connect leaves behind
        return a;
    }
    std::shared_ptr<kelvo_exchange::okx::OkxAdapter> okx(const kelvo_exchange::ExchangeConfig& c,
                                                                  bool connected = true) {
        auto made = kelvo_exchange::okx::OkxAdapter::create(c);
        if (auto* e = std::get_if<std::string>(&made)) throw std::runtime_error(*e);
        auto a = std::get<0>(made);
        // The same shortcut as for Binance: connected is set directly and no connect call is made.
        a->state().connected = connected;
        return a;
    }
    template <class T>
    T run(kelvo_net::Task<T> task) {
        return kelvo_net::block_on(rt_, std::move(task));
    }

    kelvo_net::Runtime rt_;
};

// qty and price must parse as decimals, since the parsed optional is dereferenced directly. Every
// order gets the same client UUID, the one the OKX tests compare against.
inline kelvo_exchange::Order make_order(std::string symbol, kelvo_exchange::OrderType type, std::string qty,
                                        std::optional<std::string> price = std::nullopt,
                                        kelvo_exchange::TimeInForce tif = kelvo_exchange::TimeInForce::Gtc,
                                        kelvo_exchange::Side side = kelvo_exchange::Side::Buy) {
    kelvo_exchange::Order o;
    o.symbol = kelvo_exchange::Symbol(std::move(symbol));
    o.side = side;
    o.order_type = type;
    o.quantity = *kelvo_core::parse_decimal(qty).value;
    if (price) o.price = *kelvo_core::parse_decimal(*price).value;
    o.time_in_force = tif;
    o.client_order_id = kelvo_core::parse_uuid("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b").value;
    return o;
}

// No credential, signature, timestamp pair or query in any text of an error.
inline void expect_clean(const kelvo_exchange::ExchangeError& e) {
    // Checks both the display text and the raw text. The "?" entry rules out any query string, and
    // with it any other question mark.
    for (std::string text : {e.display(), e.text()}) {
        for (std::string bad : {std::string(kOpsKey), std::string(kOpsSecret), std::string(kOpsPassphrase),
                                std::string("signature="), std::string("timestamp="), std::string("?")})
            EXPECT_EQ(text.find(bad), std::string::npos) << text << " holds " << bad;
    }
}

}  // namespace exchange_test
