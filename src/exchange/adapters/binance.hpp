// The Binance adapter's REST transport. Spot paths go to the configured REST base, futures paths to the futures
// base. Every signed request carries "X-MBX-APIKEY" and a millisecond "timestamp" pair, and its "signature" pair is
// the HMAC-SHA256 (hex, keyed with the API secret) of exactly the bytes sent: the URL query without the signature
// pair, then the body. Callers build their queries with `Query`, so values are percent-encoded before signing.
// Replies: 2xx JSON is the result; 418 and 429 are `RateLimited` (Retry-After); a non-JSON body is `Network`;
// other statuses are `ApiError`. Nothing is retried, queued or logged here.
#pragma once

#include "exchange/http.hpp"
#include "exchange/sign/hmac.hpp"
#include "exchange/stream/timing.hpp"
#include "exchange/traits.hpp"
#include "net/task.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
namespace kelvo_exchange::stream { struct StreamShared; struct StreamSettings; }

namespace kelvo_exchange::binance {

// The spot stream host, the documented value of `ws_url`.
inline constexpr std::string_view kSpotStreamUrl = "wss://stream.binance.com:9443/ws";

inline constexpr std::string_view kFuturesBase = "https://fapi.binance.com";
inline constexpr std::string_view kFuturesTestnetBase = "https://testnet.binancefuture.com";

class BinanceAdapter : public AdapterBase {
public:
    static std::variant<std::shared_ptr<BinanceAdapter>, std::string> create(ExchangeConfig config);

    ExchangeId exchange_id() const override { return ExchangeId::Binance; }

    // Market data (binance_stream.cpp). `connect`: REST ping ("{rest_base_url}/api/v3/ping"), then the supervisor
    // on the current runtime (on `ws_url`), 500 ms, connected. `disconnect` ends every supervisor and keep-alive task
    // started before it; caches stay. `subscribe` adds the symbols and sends their streams over the open connection
    // (or leaves them to the next connection).
    kelvo_net::Task<Status> connect();
    void disconnect();
    kelvo_net::Task<Status> subscribe(std::vector<Symbol> symbols);
    stream::StreamTiming stream_timing;

    static void start_ws(boost::asio::any_io_executor executor, stream::StreamSettings settings,
                         const stream::StreamShared& shared);
    // One SUBSCRIBE message with these names; `WebSocket` with the client's text when the send fails.
    static kelvo_net::Task<Status> send_subscribe_msg(std::shared_ptr<WsWriter> writer, std::vector<std::string> names);

    // Four stream names per symbol, in list order: "{lower}@depth20@100ms", "@ticker", "@trade", "@kline_1m".
    static std::vector<std::string> build_streams(const std::vector<Symbol>& symbols);

    // "{query}&timestamp={now}&signature={hmac}" ("timestamp=..." alone for an empty query).
    std::string signed_query(std::string_view query) const;
    std::string signed_query_at(std::string_view query, int64_t timestamp_ms, std::string_view body = {}) const;
    // `fapi_base_url` when configured, else the test-network or production futures endpoint.
    std::string fapi_base() const;

    kelvo_net::Task<JsonResult> rest_get(std::string path, std::string query);
    kelvo_net::Task<JsonResult> rest_post(std::string path, std::string body);
    kelvo_net::Task<JsonResult> rest_delete(std::string path, std::string query);
    kelvo_net::Task<JsonResult> fapi_get_public(std::string path, std::optional<std::string> query);
    kelvo_net::Task<JsonResult> fapi_get(std::string path, std::string query);
    kelvo_net::Task<JsonResult> fapi_post(std::string path, std::string query);

    // Orders and account (binance_orders.cpp). Orders and cancels go to the spot order path; "/fapi/" paths to the
    // futures base.
    kelvo_net::Task<Result<OrderId>> send_order(Order order);
    kelvo_net::Task<Status> cancel_order(OrderId id);
    kelvo_net::Task<Result<std::map<std::string, AccountBalance>>> get_balance();
    kelvo_net::Task<Result<std::vector<Position>>> get_positions();
    kelvo_net::Task<Result<AccountInfo>> get_account_info();
    kelvo_net::Task<Status> set_leverage(Symbol symbol, unsigned leverage);
    kelvo_net::Task<Status> set_margin_type(Symbol symbol, MarginType margin);
    kelvo_net::Task<Status> set_position_mode(bool hedge);

    // Market statistics (binance_stats.cpp), all on the futures base; symbols go out as given (percent-encoded).
    kelvo_net::Task<Result<FundingRate>> get_funding_rate(Symbol symbol);
    kelvo_net::Task<Result<OpenInterest>> get_open_interest(Symbol symbol);
    kelvo_net::Task<Result<LongShortRatio>> get_long_short_ratio(Symbol symbol);
    kelvo_net::Task<Result<std::vector<LeverageBracket>>> get_leverage_brackets(Symbol symbol);

private:
    BinanceAdapter(std::shared_ptr<AdapterState> state);
    std::vector<kelvo_net::Header> signed_headers() const;

    sign::HmacKey key_;
};

// An order's request as it goes out: the form parameters (percent-encoded), the symbol (upper-cased) and the client
// order id sent ("client_order_id" of the meta when given, else the order id text). Stop orders are refused with
// `OrderRejected`: the order model has no trigger price.
struct OrderRequest {
    std::string params;
    std::string symbol;
    std::string client_id;
};
Result<OrderRequest> build_order_request(const Order& order);

enum class ReplyStyle { Signed, Public };

// Reads a Binance reply (already received with its body unless the status was 418 or 429).
JsonResult read_reply(const kelvo_net::HttpResponse& response, ReplyStyle style);

}  // namespace kelvo_exchange::binance
