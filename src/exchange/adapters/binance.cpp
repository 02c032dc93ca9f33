/*
 * Sends Binance REST requests and turns their replies into JSON results or typed errors. Each
 * request method builds a URL from a base: the configured REST base for spot, or `fapi_base()` for
 * futures. It signs the query with the adapter's HMAC key unless the call is public, then hands
 * the request to `send`. `send` runs the request on the shared HTTP client and passes the response
 * to `read_reply`. `read_reply` maps rate-limit statuses, undecodable bodies and non-2xx replies
 * to errors, and for signed replies pulls Binance's "code" and "msg" members.
 */
#include "exchange/adapters/binance.hpp"

#include "exchange/sign/binance.hpp"

#include <cctype>
#include <limits>

namespace kelvo_exchange::binance {

using kelvo_net::Header;
using kelvo_net::HttpRequest;
using kelvo_net::HttpResponse;
using kelvo_net::Task;

namespace {

// 418 and 429 are the two statuses that become `RateLimited`; `send`'s body predicate and
// `read_reply` both test through this one function, so they cannot disagree.
bool rate_limit_status(unsigned status) { return status == 418 || status == 429; }

// The URL and secrets are taken before `request` is moved into the client, so a network error can
// still name the URL and a peer error can be passed through `clean_peer_error` with the secrets
// this request carried.
Task<JsonResult> send(std::shared_ptr<AdapterState> state, HttpRequest request, ReplyStyle style) {
    std::string url = request.url;
    const std::vector<std::string> secrets = request_secrets(state->config, request);
    std::shared_ptr<kelvo_net::HttpClient> http = state->http;
    // The predicate is false only for 418 and 429, the case in which `read_reply` expects a reply
    // received without its body.
    kelvo_net::HttpResult result = co_await http->send(std::move(request), [](unsigned s) { return !rate_limit_status(s); });
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) co_return network_error(*err, url);
    JsonResult reply = read_reply(std::get<HttpResponse>(result), style);
    // Only failed replies go through `clean_peer_error`; a successful body is returned as decoded.
    if (!reply) co_return clean_peer_error(reply.error(), secrets);
    co_return reply;
}

}  // namespace

JsonResult read_reply(const HttpResponse& response, ReplyStyle style) {
    // Tested before decoding, because a rate-limited reply is not expected to carry a body.
    if (rate_limit_status(response.status)) return ExchangeError::rate_limited(retry_after_ms(response));
    JsonResult body = decode_body(response);
    if (!body) return body;
    // The body is decoded before the status test, so a non-JSON body is reported as the decode
    // error whatever the status.
    if (response.status >= 200 && response.status <= 299) return body;
    const Json& doc = body.value();
    // Public replies keep the raw HTTP status and the whole body text; only signed replies are
    // read for Binance's code and msg.
    if (style == ReplyStyle::Public) return ExchangeError::api_error((int32_t)response.status, doc.dump());
    // These defaults stay when the body is not an object or lacks a usable member: an array body
    // gives code -1 with "unknown error".
    int32_t code = -1;
    std::string msg = "unknown error";
    if (doc.is_object()) {
        auto c = doc.find("code");
        if (c != doc.end()) {
            // A signed integer keeps its low 32 bits, so -1021 stays -1021. An unsigned value is
            // read only up to the int64 maximum; a larger one, or a non-integer code, leaves -1.
            if (c->is_number_integer() && !c->is_number_unsigned()) {
                code = (int32_t)(uint32_t)(uint64_t)c->get<int64_t>();
            } else if (c->is_number_unsigned() &&
                       c->get<uint64_t>() <= (uint64_t)std::numeric_limits<int64_t>::max()) {
                code = (int32_t)(uint32_t)c->get<uint64_t>();
            }
        }
        auto m = doc.find("msg");
        if (m != doc.end() && m->is_string()) msg = m->get<std::string>();
    }
    return ExchangeError::api_error(code, std::move(msg));
}

// `state` is already moved-from when `key_` is built, so the key is read through the base class's
// `state_`, which is initialised first.
BinanceAdapter::BinanceAdapter(std::shared_ptr<AdapterState> state)
    : AdapterBase(std::move(state)), key_(state_->config.api_secret.expose()) {}

std::variant<std::shared_ptr<BinanceAdapter>, std::string> BinanceAdapter::create(ExchangeConfig config) {
    auto state = make_state(std::move(config));
    if (auto* err = std::get_if<std::string>(&state)) return *err;
    // The constructor is private, so `make_shared` cannot reach it and the object is built with
    // `new`.
    return std::shared_ptr<BinanceAdapter>(new BinanceAdapter(std::get<std::shared_ptr<AdapterState>>(std::move(state))));
}

// Symbols are lower-cased byte by byte: "BTCUSDT" gives "btcusdt@depth20@100ms", "btcusdt@ticker",
// "btcusdt@trade" and "btcusdt@kline_1m". A symbol listed twice gives its names twice.
std::vector<std::string> BinanceAdapter::build_streams(const std::vector<Symbol>& symbols) {
    std::vector<std::string> out;
    out.reserve(symbols.size() * 4);
    for (const Symbol& s : symbols) {
        std::string lower = s.text();
        for (char& c : lower) c = (char)std::tolower((unsigned char)c);
        for (const char* suffix : {"@depth20@100ms", "@ticker", "@trade", "@kline_1m"}) out.push_back(lower + suffix);
    }
    return out;
}

// Stamps the current clock; `signed_query_at` takes an explicit timestamp and, for form posts, the
// body that the signature also covers.
std::string BinanceAdapter::signed_query(std::string_view query) const {
    return binance::signed_query(key_, query, binance::now_ms());
}

std::string BinanceAdapter::signed_query_at(std::string_view query, int64_t timestamp_ms, std::string_view body) const {
    return binance::signed_query(key_, query, timestamp_ms, body);
}

std::string BinanceAdapter::fapi_base() const {
    const ExchangeConfig& c = config();
    if (c.fapi_base_url) return *c.fapi_base_url;
    return std::string(c.testnet ? kFuturesTestnetBase : kFuturesBase);
}

std::vector<Header> BinanceAdapter::signed_headers() const {
    return {Header{"X-MBX-APIKEY", config().api_key.expose()}};
}

Task<JsonResult> BinanceAdapter::rest_get(std::string path, std::string query) {
    // GET and DELETE carry every parameter in the URL, so the signature covers only the query.
    HttpRequest req{"GET", config().rest_base_url + path + "?" + signed_query(query), signed_headers(), {}};
    co_return co_await send(state_, std::move(req), ReplyStyle::Signed);
}

Task<JsonResult> BinanceAdapter::rest_post(std::string path, std::string body) {
    // The body's parameters are covered by the signature: it is computed over the query, then the body.
    std::string query = signed_query_at("", binance::now_ms(), body);
    // Parameters travel in the form body while the URL holds only the timestamp and signature; the
    // body must go out byte for byte as signed.
    HttpRequest req{"POST", config().rest_base_url + path + "?" + query, signed_headers(), std::move(body)};
    req.headers.push_back(Header{"Content-Type", "application/x-www-form-urlencoded"});
    co_return co_await send(state_, std::move(req), ReplyStyle::Signed);
}

Task<JsonResult> BinanceAdapter::rest_delete(std::string path, std::string query) {
    HttpRequest req{"DELETE", config().rest_base_url + path + "?" + signed_query(query), signed_headers(), {}};
    co_return co_await send(state_, std::move(req), ReplyStyle::Signed);
}

// Unsigned and without the API key header; the "?" is added only when a query is given, so
// `std::nullopt` requests the bare path.
Task<JsonResult> BinanceAdapter::fapi_get_public(std::string path, std::optional<std::string> query) {
    std::string url = fapi_base() + path;
    if (query) url += "?" + *query;
    HttpRequest req{"GET", std::move(url), {}, {}};
    co_return co_await send(state_, std::move(req), ReplyStyle::Public);
}

Task<JsonResult> BinanceAdapter::fapi_get(std::string path, std::string query) {
    HttpRequest req{"GET", fapi_base() + path + "?" + signed_query(query), signed_headers(), {}};
    co_return co_await send(state_, std::move(req), ReplyStyle::Signed);
}

Task<JsonResult> BinanceAdapter::fapi_post(std::string path, std::string query) {
    // Futures posts put their parameters in the signed URL query and send an empty body, unlike
    // `rest_post`.
    HttpRequest req{"POST", fapi_base() + path + "?" + signed_query(query), signed_headers(), {}};
    req.headers.push_back(Header{"Content-Type", "application/x-www-form-urlencoded"});
    co_return co_await send(state_, std::move(req), ReplyStyle::Signed);
}

}  // namespace kelvo_exchange::binance
