/*
 * Sends OKX REST requests over the shared HTTP client and turns each reply into a JSON document or
 * an ExchangeError. The public GET, `send_okx_signed` and `rest_get`/`rest_post` all end in the
 * local `send` coroutine. A `Reader` value picks how a reply is read: the first two use
 * `parse_okx_response`, which judges 401, 429 and 5xx by status alone, and the last two use
 * `parse_okx_path_a`, which reads every body. `send` copies what it needs from the request before
 * moving it into the client, so transport failures can name the URL and failed replies can go
 * through `clean_peer_error`. `body_error` builds the API error from a failure body.
 */
#include "exchange/adapters/okx.hpp"

namespace kelvo_exchange::okx {

using kelvo_net::Header;
using kelvo_net::HttpRequest;
using kelvo_net::HttpResponse;
using kelvo_net::Task;

namespace {

// Picks two things together: the body predicate handed to the HTTP client and the reader applied
// to the reply.
enum class Reader { Okx, PathA };

// The URL, secret list and client pointer are taken from the request first, because the request
// itself is moved into the client call and cannot be read afterwards.
Task<JsonResult> send(std::shared_ptr<AdapterState> state, HttpRequest request, Reader reader) {
    std::string url = request.url;
    // Computed from the request before it is moved; used only when the reply fails, as the second
    // argument of clean_peer_error.
    const std::vector<std::string> secrets = request_secrets(state->config, request);
    std::shared_ptr<kelvo_net::HttpClient> http = state->http;
    kelvo_net::HttpResult result;
    // With PathA the predicate accepts every status, so a 4xx or 5xx body is still read and
    // parse_okx_path_a can build its error from the body's code and message.
    if (reader == Reader::Okx) result = co_await http->send(std::move(request), okx_reads_body);
    else result = co_await http->send(std::move(request), [](unsigned) { return true; });
    // A transport failure never reaches a reader; it becomes a network error carrying the URL
    // saved before the move.
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) co_return network_error(*err, url);
    const HttpResponse& resp = std::get<HttpResponse>(result);
    JsonResult reply = reader == Reader::Okx ? parse_okx_response(resp) : parse_okx_path_a(resp);
    // Only failed replies pass through clean_peer_error; a successful document is returned as it
    // came from the reader.
    if (!reply) co_return clean_peer_error(reply.error(), secrets);
    co_return reply;
}

// Success needs a "code" member that is the string "0". A numeric 0, a missing code or a
// non-object document all count as failure.
bool code_is_zero(const Json& doc) {
    if (!doc.is_object()) return false;
    auto c = doc.find("code");
    return c != doc.end() && c->is_string() && c->get_ref<const std::string&>() == "0";
}

// Starts from code -1 and the default message, then takes a string "code" and "msg" from the top
// level. Example: {"code":"1","msg":"m","data":[{"sCode":"123","sMsg":"bad size"}]} gives
// api_error(123, "bad size").
ExchangeError body_error(const Json& doc, const char* default_msg) {
    std::string code_text = "-1";
    std::string msg = default_msg;
    if (doc.is_object()) {
        auto c = doc.find("code");
        // Kept as text here; a code that does not parse as a 32-bit integer becomes -1 when the
        // error is built below.
        if (c != doc.end() && c->is_string()) code_text = c->get<std::string>();
        auto m = doc.find("msg");
        if (m != doc.end() && m->is_string()) msg = m->get<std::string>();
        // A refused order or cancel says why in its first data row ("Operation failed." alone says nothing).
        auto data = doc.find("data");
        if (data != doc.end() && data->is_array() && !data->empty() && (*data)[0].is_object()) {
            const Json& row = (*data)[0];
            auto sc = row.find("sCode");
            // The row's sCode replaces the top-level code only when it parses as an integer, and
            // only then can sMsg replace msg. A non-numeric sCode leaves the top-level pair.
            if (sc != row.end() && sc->is_string() && parse_i32(sc->get_ref<const std::string&>())) {
                code_text = sc->get<std::string>();
                auto sm = row.find("sMsg");
                if (sm != row.end() && sm->is_string()) msg = sm->get<std::string>();
            }
        }
    }
    return ExchangeError::api_error(parse_i32(code_text).value_or(-1), std::move(msg));
}

}  // namespace

// Only the 5xx statuses listed here have a phrase. Any other status, 509 for example, gives
// "<unknown status code>".
std::string_view status_phrase(unsigned status) {
    switch (status) {
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// Returns false for exactly the statuses that parse_okx_response answers from the status alone:
// 400 gives true, while 401, 429 and 503 give false.
bool okx_reads_body(unsigned status) { return status != 401 && status != 429 && !(status >= 500 && status <= 599); }

// The status is checked before the body. Example: 503 gives api_error(503, "503 Service
// Unavailable"), and 429 gives rate_limited with the delay read by retry_after_ms from the
// response.
JsonResult parse_okx_response(const HttpResponse& response) {
    unsigned s = response.status;
    if (s == 401) return ExchangeError::authentication_failed("OKX 401 unauthorized");
    if (s == 429) return ExchangeError::rate_limited(retry_after_ms(response));
    if (s >= 500 && s <= 599)
        return ExchangeError::api_error((int32_t)s, std::to_string(s) + " " + std::string(status_phrase(s)));
    // A body that fails to decode is returned as that decode error, not as an API error.
    JsonResult body = decode_body(response);
    if (!body) return body;
    // Every other status, including 4xx ones such as 400, is judged only by the body's code.
    if (code_is_zero(body.value())) return body;
    return body_error(body.value(), "unknown");
}

// Needs both a 2xx status and code "0". A 200 with code "1" and a 500 with code "0" both become
// body_error with the default "unknown error".
JsonResult parse_okx_path_a(const HttpResponse& response) {
    JsonResult body = decode_body(response);
    if (!body) return body;
    if (response.status >= 200 && response.status <= 299 && code_is_zero(body.value())) return body;
    return body_error(body.value(), "unknown error");
}

// The base class is initialised first, so key_ reads the secret through state_; the parameter has
// already been moved by then.
OkxAdapter::OkxAdapter(std::shared_ptr<AdapterState> state)
    : AdapterBase(std::move(state)), key_(state_->config.api_secret.expose()) {}

// Returns make_state's message when the configuration is refused. Otherwise it uses `new` directly
// because the constructor is private.
std::variant<std::shared_ptr<OkxAdapter>, std::string> OkxAdapter::create(ExchangeConfig config) {
    auto state = make_state(std::move(config));
    if (auto* err = std::get_if<std::string>(&state)) return *err;
    return std::shared_ptr<OkxAdapter>(new OkxAdapter(std::get<std::shared_ptr<AdapterState>>(std::move(state))));
}

// Each symbol contributes three entries in the order given. Two symbols give six args, and an
// empty list gives an empty array.
Json OkxAdapter::channel_args(const std::vector<Symbol>& symbols) {
    Json args = Json::array();
    for (const Symbol& s : symbols) {
        for (const char* channel : {"tickers", "books5", "trades"}) {
            Json arg = Json::object();
            arg["channel"] = channel;
            arg["instId"] = s.text();
            args.push_back(std::move(arg));
        }
    }
    return args;
}

// A missing passphrase becomes an empty string, so the passphrase header is still sent, with an
// empty value.
std::string OkxAdapter::passphrase() const {
    return config().passphrase ? config().passphrase->expose() : std::string();
}

// Takes the timestamp as an argument, so a known time can be signed. The signature is computed
// with key_ over timestamp, method, path and body, and the same timestamp goes in the timestamp
// header.
std::vector<Header> OkxAdapter::auth_headers_at(std::string_view timestamp, std::string_view method,
                                                std::string_view path, std::string_view body) const {
    std::vector<Header> h;
    h.reserve(5);
    h.push_back(Header{"OK-ACCESS-KEY", config().api_key.expose()});
    h.push_back(Header{"OK-ACCESS-SIGN", okx::signature(key_, timestamp, method, path, body)});
    h.push_back(Header{"OK-ACCESS-TIMESTAMP", std::string(timestamp)});
    h.push_back(Header{"OK-ACCESS-PASSPHRASE", passphrase()});
    // The simulated-trading header is added after signing and is not an input to the signature.
    if (config().testnet) h.push_back(Header{"x-simulated-trading", "1"});
    return h;
}

std::vector<Header> OkxAdapter::auth_headers(std::string_view method, std::string_view path,
                                             std::string_view body) const {
    // Fixes the timestamp once, so the signed text and the timestamp header carry the same value.
    return auth_headers_at(okx::timestamp_now(), method, path, body);
}

// Unsigned: no headers are added, and the reply goes through parse_okx_response.
Task<JsonResult> OkxAdapter::send_okx_public(std::string path) {
    HttpRequest req{"GET", config().rest_base_url + path, {}, {}};
    co_return co_await send(state_, std::move(req), Reader::Okx);
}

// An absent body is signed as an empty string. The headers come from okx::build_headers, and the
// reply goes through parse_okx_response.
Task<JsonResult> OkxAdapter::send_okx_signed(std::string method, std::string path, std::optional<std::string> body) {
    std::string body_text = body ? *body : std::string();
    OkxHeaders h = okx::build_headers(config().api_key.expose(), config().api_secret.expose(), passphrase(),
                                            method, path, body_text);
    std::string url = config().rest_base_url + path;
    // Only GET and POST are sent. Any other method returns order_rejected and issues no request.
    if (method != "GET" && method != "POST")
        co_return ExchangeError::order_rejected("unsupported HTTP method " + method);
    HttpRequest req{method, std::move(url), {}, {}};
    req.headers.push_back(Header{"OK-ACCESS-KEY", std::move(h.api_key)});
    req.headers.push_back(Header{"OK-ACCESS-TIMESTAMP", std::move(h.timestamp)});
    req.headers.push_back(Header{"OK-ACCESS-SIGN", std::move(h.sign)});
    req.headers.push_back(Header{"OK-ACCESS-PASSPHRASE", std::move(h.passphrase)});
    if (config().testnet) req.headers.push_back(Header{"x-simulated-trading", "1"});
    // Content-Type is added only when a body is given, and that same text, already signed above,
    // becomes the request body.
    if (body) {
        req.headers.push_back(Header{"Content-Type", "application/json"});
        req.body = std::move(*body);
    }
    co_return co_await send(state_, std::move(req), Reader::Okx);
}

// The signed path is the same path text appended to the base URL, query included, and the body
// signed is empty.
Task<JsonResult> OkxAdapter::rest_get(std::string path) {
    HttpRequest req{"GET", config().rest_base_url + path, auth_headers("GET", path, ""), {}};
    co_return co_await send(state_, std::move(req), Reader::PathA);
}

Task<JsonResult> OkxAdapter::rest_post(std::string path, std::string body) {
    // Content-Type comes first, followed by the auth headers. The body is moved into the request
    // only after auth_headers has signed it, so the bytes signed are the bytes sent.
    HttpRequest req{"POST", config().rest_base_url + path, {Header{"Content-Type", "application/json"}}, {}};
    for (Header& h : auth_headers("POST", path, body)) req.headers.push_back(std::move(h));
    req.body = std::move(body);
    co_return co_await send(state_, std::move(req), Reader::PathA);
}

}  // namespace kelvo_exchange::okx
