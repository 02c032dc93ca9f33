// The OKX v5 adapter's REST transport, with three request paths:
//   public: `send_okx_public`, an unsigned GET read by `parse_okx_response`;
//   path A: `rest_get` / `rest_post`, headers from `auth_headers` (KEY, SIGN, TIMESTAMP, PASSPHRASE), read by the
//           status-and-code reader (2xx with "code" "0" succeeds; anything else is ApiError from the body);
//   path B: `send_okx_signed`, headers from `build_headers` (KEY, TIMESTAMP, SIGN, PASSPHRASE), read by
//           `parse_okx_response` (401 AuthenticationFailed, 429 RateLimited, 5xx ApiError with the status phrase).
// "x-simulated-trading: 1" goes with every signed request on the test network only. URLs are the base followed by
// the request path (with its query); the signed path is exactly the path sent. Public query values are built with
// `Query` (percent-encoded).
#pragma once

#include "exchange/http.hpp"
#include "exchange/sign/hmac.hpp"
#include "exchange/sign/okx.hpp"
#include "exchange/traits.hpp"
#include "net/task.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_exchange::adapters::okx {

using sign::okx::OkxHeaders;

class OkxAdapter : public AdapterBase {
public:
    static std::variant<std::shared_ptr<OkxAdapter>, std::string> create(ExchangeConfig config);

    ExchangeId exchange_id() const override { return ExchangeId::Okx; }

    // {"channel": "tickers" | "books5" | "trades", "instId": symbol text} per symbol, in that order.
    static Json channel_args(const std::vector<Symbol>& symbols);

    // The header list of path A, signed now; the method is used as given.
    std::vector<kelvo_net::Header> auth_headers(std::string_view method, std::string_view path,
                                                std::string_view body) const;
    std::vector<kelvo_net::Header> auth_headers_at(std::string_view timestamp, std::string_view method,
                                                   std::string_view path, std::string_view body) const;

    kelvo_net::Task<JsonResult> send_okx_public(std::string path);
    kelvo_net::Task<JsonResult> send_okx_signed(std::string method, std::string path, std::optional<std::string> body);
    kelvo_net::Task<JsonResult> rest_get(std::string path);
    kelvo_net::Task<JsonResult> rest_post(std::string path, std::string body);

private:
    OkxAdapter(std::shared_ptr<AdapterState> state);
    std::string passphrase() const;

    sign::HmacKey key_;
};

// Whether the reader of the public path and path B wants the body of a reply with this status.
bool okx_reads_body(unsigned status);
// The reader of the public path and path B.
JsonResult parse_okx_response(const kelvo_net::HttpResponse& response);
// The status-and-code reader of path A.
JsonResult parse_okx_path_a(const kelvo_net::HttpResponse& response);
// The reason phrase of a 5xx status, "<unknown status code>" for those without one.
std::string_view status_phrase(unsigned status);

}  // namespace kelvo_exchange::adapters::okx
