/*
 * Turns configuration and raw HTTP results into exchange-level values while keeping secrets out of
 * error texts. build_http_client applies normalize_proxy and fixed time and size limits.
 * decode_body checks a complete body against depth and value limits on the raw text before
 * nlohmann parses it, and network_error names only the URL's authority. request_secrets gathers
 * the key, secret, passphrase and the request's signature, which clean_peer_text masks together
 * with any quoted "signature=" value before cutting the text. clean_peer_error applies that
 * cleaning only to ApiError, whose message comes from the peer.
 */
#include "exchange/http.hpp"

#include "core/json/record_reader.hpp"
#include "core/text/peer_text.hpp"
#include "net/url.hpp"

#include <cctype>
#include <limits>

namespace kelvo_exchange {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

}  // namespace

std::string normalize_proxy(std::string_view text) {
    size_t sep = text.find("://");
    if (sep == std::string_view::npos) return "http://" + std::string(text);
    std::string scheme = lower(text.substr(0, sep));
    if (scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" && scheme != "socks5h") return std::string(text);
    size_t auth_begin = sep + 3;
    size_t auth_end = text.find_first_of("/?#", auth_begin);
    if (auth_end == std::string_view::npos) auth_end = text.size();
    std::string_view auth = text.substr(auth_begin, auth_end - auth_begin);
    size_t at = auth.rfind('@');
    std::string_view host_port = at == std::string_view::npos ? auth : auth.substr(at + 1);
    bool has_port;
    // A bracketed IPv6 host has colons of its own. It counts as having a port only when ":"
    // directly follows "]", so "[::1]" gets 1080 and "[::1]:9050" is kept.
    if (!host_port.empty() && host_port.front() == '[') {
        size_t close = host_port.find(']');
        has_port = close != std::string_view::npos && close + 1 < host_port.size() && host_port[close + 1] == ':';
    } else {
        has_port = host_port.find(':') != std::string_view::npos;
    }
    if (has_port || host_port.empty()) return std::string(text);
    std::string out(text.substr(0, auth_end));
    out += ":1080";
    out += text.substr(auth_end);
    return out;
}

std::variant<std::shared_ptr<kelvo_net::HttpClient>, std::string> build_http_client(const ExchangeConfig& config) {
    kelvo_net::ClientOptions options;
    options.timeout = kRequestTimeout;
    options.max_body_bytes = kMaxReplyBytes;
    if (config.proxy) options.proxy = normalize_proxy(*config.proxy);
    auto made = kelvo_net::HttpClient::create(std::move(options));
    if (auto* client = std::get_if<std::shared_ptr<kelvo_net::HttpClient>>(&made)) return *client;
    // The client's own text may quote the proxy; only say what kind of fault it was.
    const std::string& why = std::get<std::string>(made);
    // Only the presence of the word "proxy" in the client's text is looked at. None of that text
    // is passed on.
    if (why.find("proxy") != std::string::npos) return std::string("failed to create HTTP client: invalid proxy URL");
    return std::string("failed to create HTTP client");
}

uint64_t retry_after_ms(const std::string* value) {
    constexpr uint64_t kDefault = 1000;
    if (!value || value->empty()) return kDefault;
    for (char ch : *value) {
        unsigned char c = (unsigned char)ch;
        // Any byte outside printable ASCII other than a tab gives the default.
        if (!((c >= 32 && c <= 126) || c == '\t')) return kDefault;
    }
    std::string_view digits = *value;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return kDefault;
    uint64_t seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefault;
        uint64_t d = (uint64_t)(c - '0');
        // This is the same pre-multiply overflow test as parse_u64. A value that does not fit
        // gives the default rather than a wrapped number.
        if (seconds > (std::numeric_limits<uint64_t>::max() - d) / 10) return kDefault;
        seconds = seconds * 10 + d;
    }
    // Saturate: a huge wait must stay huge, never wrap to a small one.
    if (seconds > std::numeric_limits<uint64_t>::max() / 1000) return std::numeric_limits<uint64_t>::max();
    // "+30" gives 30000.
    return seconds * 1000;
}

ExchangeError network_error(const kelvo_net::HttpError& error, std::string_view url) {
    kelvo_net::UrlParse parsed = kelvo_net::parse_url(url);
    if (!parsed.url) return ExchangeError::network("error building request");
    std::string host = parsed.url->authority();  // never the userinfo, path or query
    if (error.kind == kelvo_net::HttpErrorKind::Builder) return ExchangeError::network("error building request for " + host);
    std::string text = "error sending request to " + host;
    if (!error.cause.empty()) text += ": " + error.cause;
    return ExchangeError::network(std::move(text));
}

namespace {

// Why JSON text exceeds the depth or value limits, judged without building anything; nothing when it does not.
std::optional<std::string> over_limits(std::string_view text) {
    // Depth is checked first, so a text that breaks both limits reports only the nesting.
    if (kelvo_core::json::bracket_at_depth(text, kMaxReplyDepth + 1))
        return "nesting deeper than " + std::to_string(kMaxReplyDepth);
    if (kelvo_core::json::more_values_than(text, kMaxReplyValues))
        return "more than " + std::to_string(kMaxReplyValues) + " values";
    return std::nullopt;
}

}  // namespace

JsonResult decode_body(const kelvo_net::HttpResponse& response) {
    // An incomplete body, including one cut at kMaxReplyBytes, is rejected before any limit check
    // or parse.
    if (response.body_state != kelvo_net::BodyState::Complete)
        return ExchangeError::network("error decoding response body");
    if (auto why = over_limits(response.body)) return ExchangeError::network("error decoding response body: " + *why);
    try {
        return Json::parse(response.body);
    } catch (const nlohmann::json::exception& e) {
        // nlohmann prefixes its texts with "[json.exception.parse_error.101] "; keep what follows, without the
        // quoted bytes of "; last read: '...'" (a server's error page may echo the request URL).
        std::string_view what = e.what();
        size_t close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
        size_t quoted = what.find("; last read:");
        if (quoted != std::string_view::npos) what = what.substr(0, quoted);
        return ExchangeError::network("error decoding response body: " + std::string(what));
    }
}

std::vector<std::string> request_secrets(const ExchangeConfig& config, const kelvo_net::HttpRequest& request) {
    std::vector<std::string> out{config.api_key.expose(), config.api_secret.expose()};
    if (config.passphrase) out.push_back(config.passphrase->expose());
    for (const kelvo_net::Header& h : request.headers)
        if (lower(h.name) == "ok-access-sign") out.push_back(h.value);
    size_t at = request.url.find("signature=");
    if (at != std::string::npos) {
        // 10 is the length of "signature=". The value runs to the next "&" or to the end of the
        // URL.
        size_t begin = at + 10, end = request.url.find('&', begin);
        out.push_back(request.url.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    }
    return out;
}

std::string clean_peer_text(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const std::string& secret : secrets) kelvo_core::text::mask_secret(out, secret);
    // Any signature the text quotes, ours or not, up to the end of its query value.
    constexpr std::string_view kSig = "signature=";
    // Each search resumes after the marker just handled, so a replacement is never searched again.
    for (size_t at = out.find(kSig); at != std::string::npos; at = out.find(kSig, at + kSig.size())) {
        size_t begin = at + kSig.size(), end = begin;
        while (end < out.size() && std::string_view("&\"' \t\r\n,;}").find(out[end]) == std::string_view::npos) ++end;
        // A value that is already "***" is left alone instead of being rewritten.
        if (out.compare(begin, end - begin, "***") != 0) out.replace(begin, end - begin, "***");
    }
    // Cutting happens after masking. Cutting first could leave part of a secret that no longer
    // matches and so escapes the mask.
    out.resize(kelvo_core::text::utf8_prefix(out, kMaxPeerTextBytes));
    return out;
}

ExchangeError clean_peer_error(const ExchangeError& error, const std::vector<std::string>& secrets) {
    // Other kinds are returned unchanged, because their texts are built here and not by the peer.
    if (error.kind() != ExchangeError::Kind::ApiError) return error;
    return error.with_text(clean_peer_text(error.text(), secrets));
}

std::optional<int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The value is accumulated in 64 bits and parsing stops once it exceeds 2^31, the largest
        // negative magnitude, so it cannot overflow. "-2147483648" passes, while "2147483648"
        // fails the final range check.
        v = v * 10 + (c - '0');
        if (v > (int64_t)std::numeric_limits<int32_t>::max() + 1) return std::nullopt;
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return (int32_t)v;
}

}  // namespace kelvo_exchange
