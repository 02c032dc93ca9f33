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

namespace kelvo_exchange {

using Json = nlohmann::ordered_json;
using JsonResult = Result<Json>;

inline constexpr std::chrono::milliseconds kRequestTimeout{10000};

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

// The reply body as JSON; `Network` ("error decoding response body...") when it was not read whole or is not JSON.
JsonResult decode_body(const kelvo_net::HttpResponse& response);

// A signed 32-bit decimal: one optional sign, then digits only; nullopt otherwise (empty, lone sign, out of range).
std::optional<int32_t> parse_i32(std::string_view text);

}  // namespace kelvo_exchange
