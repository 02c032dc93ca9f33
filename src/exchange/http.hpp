// What both adapters share of HTTP: building the client from the configuration (10-second limit, proxy rules), the
// Retry-After reader, and turning client failures and reply bodies into exchange results. Failure texts name the
// host and the fault, never the request's query (which may be a replayable signed URL) or proxy credentials.
#pragma once

#include "exchange/error.hpp"
#include "exchange/types.hpp"
#include "net/http.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_exchange {

using Json = nlohmann::ordered_json;
using JsonResult = Result<Json>;

inline constexpr std::chrono::milliseconds kRequestTimeout{10000};
// The largest reply body read: the replies of these APIs are far smaller; a peer's endless body stops here.
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;
// Limits of a decoded reply: nesting depth, and values of any kind (a reply of a few MiB of "{}" would otherwise
// take more than a gigabyte as a tree). Checked on the text before any value is built.
inline constexpr size_t kMaxReplyDepth = 64;
inline constexpr size_t kMaxReplyValues = 250000;
// How much of a peer's own error text an error keeps.
inline constexpr size_t kMaxPeerTextBytes = 256;

// A configured proxy text made into the URL the client uses: a text without a scheme is taken as "http://{text}";
// SOCKS URLs (socks4, socks4a, socks5, socks5h) without a port get port 1080. Other texts are returned unchanged.
std::string normalize_proxy(std::string_view text);

// The HTTP client of an adapter: the configured proxy for every scheme, else the proxy environment variables.
// Failure: "failed to create HTTP client" or "failed to create HTTP client: invalid proxy URL" (the proxy text is
// never echoed).
std::variant<std::shared_ptr<kelvo_net::HttpClient>, std::string> build_http_client(const ExchangeConfig& config);

// Milliseconds to wait from a reply's "retry-after" value (nullptr when absent): whole seconds with at most one
// leading "+" give seconds x 1000, saturating at 2^64 - 1; anything else (absent, empty, a date, a sign, a fraction,
// an invisible byte, a number above 2^64 - 1) gives 1000.
uint64_t retry_after_ms(const std::string* value);
inline uint64_t retry_after_ms(const kelvo_net::HttpResponse& r) { return retry_after_ms(r.header("retry-after")); }

// `Network` for a request that could not be built or sent to `url`: "error sending request to {host[:port]}: {fault}"
// or "error building request for {host[:port]}" ("error building request" when the URL has no usable host).
ExchangeError network_error(const kelvo_net::HttpError& error, std::string_view url);

// The reply body as JSON; `Network` ("error decoding response body...") when it was not read whole (or exceeded
// `kMaxReplyBytes`), is not JSON, or exceeds the depth or value limits.
JsonResult decode_body(const kelvo_net::HttpResponse& response);

// What of ours a peer may echo back in its error text: the API key, secret and passphrase of `config`, and the
// signature the request carries (its "signature" query value, its OK-ACCESS-SIGN header).
std::vector<std::string> request_secrets(const ExchangeConfig& config, const kelvo_net::HttpRequest& request);
// A peer's text made fit for an error or a log line: every occurrence of each of `secrets`, and the value of every
// "signature=", replaced by "***"; then cut to `kMaxPeerTextBytes` (never inside a UTF-8 character).
std::string clean_peer_text(std::string_view text, const std::vector<std::string>& secrets);
// `ApiError` (whose message is the peer's) with its message cleaned; other errors carry only our own texts.
ExchangeError clean_peer_error(const ExchangeError& error, const std::vector<std::string>& secrets);

// A signed 32-bit decimal: one optional sign, then digits only; nullopt otherwise (empty, lone sign, out of range).
std::optional<int32_t> parse_i32(std::string_view text);

}  // namespace kelvo_exchange
