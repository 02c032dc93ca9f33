// The vocabulary of exchange trading: identifiers, enumerations with their wire texts, the order request, the
// market-data and account records the adapters return, the WebSocket message and the adapter configuration.
// Every record is a plain value (copying copies all text and lists). Prices and quantities are exact decimals.
#pragma once

#include "core/decimal/decimal.hpp"
#include "core/id/uuid.hpp"
#include "core/time/utc.hpp"
#include "core/types/instrument.hpp"
#include "net/secret.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo_exchange {

using kelvo_core::Decimal;
using kelvo_core::Side;  // the system's one order side
using kelvo_core::UtcTime;
using kelvo_core::Uuid;

// A market as the exchange names it; kept exactly as given (no validation, no case change).
class Symbol {
public:
    Symbol() = default;
    explicit Symbol(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    friend bool operator==(const Symbol&, const Symbol&) = default;

private:
    std::string text_;
};

enum class ExchangeId { Binance, Okx };
enum class OrderType { Limit, Market, StopLoss, StopLimit };
enum class TimeInForce { Gtc, Ioc, Fok };
enum class MarginType { Isolated, Cross };
enum class PositionMode { Net, Hedge };

std::string_view display(ExchangeId id);             // "binance", "okx"
std::string_view debug_text(Side side);              // "Buy", "Sell"
std::string_view binance_wire(Side side);            // "BUY", "SELL"
std::string_view okx_wire(Side side);                // "buy", "sell"
std::string_view binance_wire(OrderType type);       // "LIMIT", "MARKET", "STOP_LOSS", "STOP_LIMIT"
std::string_view wire(TimeInForce tif);              // "GTC", "IOC", "FOK"
std::string_view binance_wire(MarginType margin);    // "ISOLATED", "CROSSED"
std::string_view okx_wire(MarginType margin);        // "isolated", "cross"
std::string_view debug_text(PositionMode mode);      // "Net", "Hedge"

// An order's identity everywhere in this component: the caller's client order id.
struct OrderId {
    Uuid uuid;
    std::string to_string() const { return uuid.to_string(); }  // hyphenated lower case
    friend bool operator==(const OrderId&, const OrderId&) = default;
};
struct OrderIdHash {
    size_t operator()(const OrderId& id) const noexcept { return kelvo_core::UuidHash{}(id.uuid); }
};

// Life-cycle state of an exchange order; a status is terminal from `Filled` on (index 4 and above).
struct OrderStatus {
    enum class Kind { Pending, Sent, Acknowledged, PartiallyFilled, Filled, Cancelled, Rejected };
    Kind kind = Kind::Pending;
    Decimal filled_qty;   // PartiallyFilled, Filled, Cancelled
    Decimal avg_price;    // PartiallyFilled, Filled
    std::string reason;   // Rejected

    static OrderStatus pending() { return {}; }
    static OrderStatus sent() { return {Kind::Sent}; }
    static OrderStatus acknowledged() { return {Kind::Acknowledged}; }
    static OrderStatus partially_filled(Decimal qty, Decimal avg) { return {Kind::PartiallyFilled, qty, avg}; }
    static OrderStatus filled(Decimal qty, Decimal avg) { return {Kind::Filled, qty, avg}; }
    static OrderStatus cancelled(Decimal qty) { return {Kind::Cancelled, qty}; }
    static OrderStatus rejected(std::string reason) { return {Kind::Rejected, {}, {}, std::move(reason)}; }

    int index() const { return (int)kind; }
    bool terminal() const { return index() >= 4; }
};

// What a caller hands to an adapter's send operation and to the life-cycle tracker.
struct Order {
    Symbol symbol;
    Side side = Side::Buy;
    OrderType order_type = OrderType::Limit;
    Decimal quantity;
    std::optional<Decimal> price;
    TimeInForce time_in_force = TimeInForce::Gtc;
    Uuid client_order_id;
    std::map<std::string, std::string> meta;

    OrderId id() const { return OrderId{client_order_id}; }
};

struct Ticker {
    Symbol symbol;
    Decimal bid, ask, last, volume_24h;
    UtcTime timestamp;  // when the adapter parsed the message
};

struct Level {
    Decimal price, quantity;
};

// Both sides in the order the exchange sent them.
struct DepthSnapshot {
    Symbol symbol;
    std::vector<Level> bids, asks;
    UtcTime timestamp;
};

struct AccountBalance {
    std::string currency;
    Decimal available, locked;
};

struct Position {
    Symbol symbol;
    Side side = Side::Buy;  // Buy: long, Sell: short
    Decimal quantity;       // never negative, never zero
    Decimal avg_entry_price, unrealized_pnl;
};

struct AccountInfo {
    Decimal total_balance, available_balance, unrealized_pnl, margin_used, initial_margin, maintenance_margin;
    PositionMode position_mode = PositionMode::Net;
    int64_t as_of_ms = 0;
};

struct FundingRate {
    std::string symbol;
    Decimal rate, mark_price, index_price;
    int64_t next_funding_ms = 0;
};

struct OpenInterest {
    std::string symbol;
    uint64_t contracts = 0;
    Decimal notional;
    int64_t timestamp_ms = 0;
};

struct LongShortRatio {
    std::string symbol;
    double long_ratio = 0, short_ratio = 0, long_short_ratio = 0;
    int64_t timestamp_ms = 0;
};

struct LeverageBracket {
    uint32_t bracket = 0;
    uint8_t min_leverage = 0, max_leverage = 0;
    Decimal max_notional, maint_margin_ratio;
};

// One message of the market-data WebSocket, variants in their fixed order.
namespace ws {
struct Kline {
    Symbol symbol;
    std::string interval;
    Decimal open, high, low, close, volume;
    bool closed = false;
    UtcTime timestamp;
};
struct Trade {
    Symbol symbol;
    Decimal price, quantity;
    bool is_buyer_maker = false;  // the taker sold
    UtcTime timestamp;
};
struct OrderUpdate {
    std::string exchange_order_id;
    Uuid client_order_id;  // nil when the message carries none or an unreadable one
    OrderStatus status;
    Decimal filled_qty, avg_price;
    UtcTime timestamp;
};
struct Other {};
struct Control {};
}  // namespace ws

using WsMessage = std::variant<Ticker, ws::Kline, ws::Trade, DepthSnapshot, ws::OrderUpdate, ws::Other, ws::Control>;

struct ReconnectConfig {
    uint32_t max_retries = 0;
    uint64_t initial_backoff_ms = 0;
    uint64_t max_backoff_sec = 0;
    double backoff_multiplier = 0;
    uint32_t circuit_breaker_threshold = 0;  // carried only
    uint64_t circuit_breaker_reset_sec = 0;  // carried only
};

struct RateLimitConfig {  // carried only; no adapter consults it
    uint32_t requests_per_second = 0, orders_per_minute = 0, ws_messages_per_second = 0;
};

// The configuration an adapter is built from; each adapter keeps its own copy. Credentials are `Secret`s, so no
// text form of the configuration shows them.
struct ExchangeConfig {
    ExchangeId exchange_id = ExchangeId::Binance;
    kelvo_net::Secret api_key;
    kelvo_net::Secret api_secret;
    std::string rest_base_url;
    std::string ws_url;
    bool testnet = false;
    std::optional<kelvo_net::Secret> passphrase;
    RateLimitConfig rate_limit;
    ReconnectConfig reconnect;
    std::optional<std::string> proxy;  // may hold credentials: never shown whole
    std::string position_endpoint;
    std::optional<std::string> fapi_base_url;
};

}  // namespace kelvo_exchange
