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
#include "exchange/stream/timing.hpp"
#include "exchange/traits.hpp"
#include "net/task.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
namespace kelvo_exchange::stream { struct StreamShared; struct StreamSettings; }

namespace kelvo_exchange::okx {

// The public market-data endpoints (used when `ws_url` is empty): production, and paper trading with `testnet`.
inline constexpr std::string_view kPublicWsUrl = "wss://ws.okx.com:8443/ws/v5/public";
inline constexpr std::string_view kPaperWsUrl = "wss://wspap.okx.com:8443/ws/v5/public?brokerId=9999";

class OkxAdapter : public AdapterBase {
public:
    static std::variant<std::shared_ptr<OkxAdapter>, std::string> create(ExchangeConfig config);

    ExchangeId exchange_id() const override { return ExchangeId::Okx; }

    // Market data (okx_stream.cpp). `connect`: REST ping ("{rest_base_url}/api/v5/public/time"), then the
    // supervisor on `ws_endpoint()`, 500 ms, connected. `disconnect` and `subscribe` as for Binance, except that
    // `subscribe` sends the whole subscription list and never fails.
    kelvo_net::Task<Status> connect();
    void disconnect();
    kelvo_net::Task<Status> subscribe(std::vector<Symbol> symbols);
    stream::StreamTiming stream_timing;
    // `ws_url` when set, else the public endpoint chosen by `testnet`.
    std::string ws_endpoint() const;

    static void start_ws(boost::asio::any_io_executor executor, stream::StreamSettings settings,
                         const stream::StreamShared& shared);
    // One "subscribe" message for the whole subscription list (nothing when it is empty); failures are logged.
    static kelvo_net::Task<void> send_subscribe_to_writer(std::shared_ptr<WsWriter> writer,
                                                          std::shared_ptr<Guarded<std::vector<Symbol>>> symbols);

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

    // Orders and account (okx_orders.cpp). Orders assume net position mode (no posSide).
    kelvo_net::Task<Result<OrderId>> send_order(Order order);
    kelvo_net::Task<Status> cancel_order(OrderId id);
    kelvo_net::Task<Result<std::map<std::string, AccountBalance>>> get_balance();
    kelvo_net::Task<Result<std::vector<Position>>> get_positions();
    kelvo_net::Task<Result<AccountInfo>> get_account_info();
    kelvo_net::Task<Status> set_leverage(Symbol symbol, unsigned leverage);
    // Sends nothing: records the margin mode of the instrument, used as the trade mode of its orders and as the
    // margin mode of `set_leverage`.
    kelvo_net::Task<Status> set_margin_type(Symbol symbol, MarginType margin);
    kelvo_net::Task<Status> set_position_mode(bool hedge);
    // The recorded margin mode text of an instrument: "isolated" or "cross" (the default).
    std::string margin_mode(const std::string& inst_id) const;

    // Market statistics (okx_stats.cpp), public requests.
    kelvo_net::Task<Result<FundingRate>> get_funding_rate(Symbol symbol);
    kelvo_net::Task<Result<OpenInterest>> get_open_interest(Symbol symbol);
    kelvo_net::Task<Result<LongShortRatio>> get_long_short_ratio(Symbol symbol);
    kelvo_net::Task<Result<std::vector<LeverageBracket>>> get_leverage_brackets(Symbol symbol);

private:
    OkxAdapter(std::shared_ptr<AdapterState> state);
    Guarded<std::unordered_map<std::string, MarginType>> margin_modes_;
    std::string passphrase() const;

    sign::HmacKey key_;
};

// An order's request as it goes out: the compact JSON body (sorted keys), the client order id sent (the UUID's 32
// hex digits) and the instrument id. `margin_mode` is the trade mode of a derivative ("cross" or "isolated"); a
// two-segment instrument id (BTC-USDT) is spot and trades "cash". Stop orders are refused with `OrderRejected`.
struct OrderRequest {
    std::string body;
    std::string inst_id;
    std::string client_id;
};
Result<OrderRequest> build_order_request(const Order& order, std::string_view margin_mode);
// The writer of every request body: a compact JSON object of string members, keys sorted, every key and value
// written as an escaped JSON string (a quote in a value stays inside it).
using BodyMember = std::pair<std::string_view, std::string_view>;
std::string write_body(std::vector<BodyMember> members);

// Whether the reader of the public path and path B wants the body of a reply with this status.
bool okx_reads_body(unsigned status);
// The reader of the public path and path B.
JsonResult parse_okx_response(const kelvo_net::HttpResponse& response);
// The status-and-code reader of path A.
JsonResult parse_okx_path_a(const kelvo_net::HttpResponse& response);
// The reason phrase of a 5xx status, "<unknown status code>" for those without one.
std::string_view status_phrase(unsigned status);

}  // namespace kelvo_exchange::okx
