// The records of the agent trading tools and their JSON forms. Agents only ever see the JSON text: a tool reads its
// arguments from the text the model wrote and answers with compact JSON (keys in declaration order, floats in their
// shortest round-trip debug form with ".0" on whole values, non-finite floats as null).
//
// Readers accept an object (exact key match, unknown keys skipped, a repeated known key refused, the first missing
// required field reported) or the array form (fields in declaration order). Errors read from text end with
// " at line L column C"; errors read from an already parsed value carry no position.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_llm {

enum class TimeInForce { GTC, IOC, FOK };

struct PositionSnapshot {
    std::string symbol;
    double quantity = 0.0;  // negative for a short
    double entry_price = 0.0;
    double unrealized_pnl = 0.0;
    int64_t as_of_ms = 0;
};

}  // namespace kelvo_llm

namespace kelvo_llm::trading {

enum class OrderSide { Buy, Sell };
enum class OrderKind { Limit, Market };

const char* side_text(OrderSide s);
const char* kind_text(OrderKind k);
const char* tif_text(kelvo_llm::TimeInForce t);

struct PlaceOrderArgs {
    std::string symbol;
    OrderSide side = OrderSide::Buy;
    double quantity = 0.0;
    OrderKind order_type = OrderKind::Limit;
    std::optional<double> price;
    std::optional<double> stop_loss;
    std::optional<double> take_profit;
    kelvo_llm::TimeInForce time_in_force = kelvo_llm::TimeInForce::GTC;
    nlohmann::ordered_json extras;  // null when absent
};

struct OrderAck {
    std::string order_id;
    std::string symbol;
    OrderSide side = OrderSide::Buy;
    double quantity = 0.0;
    std::string status;
    int64_t timestamp_ms = 0;
    std::optional<std::string> confirm_token;
};

struct CurrencyBalance {
    std::string currency;
    double free = 0.0;
    double locked = 0.0;
};

struct BalanceSnapshot {
    std::vector<CurrencyBalance> currencies;
    int64_t as_of_ms = 0;
};

struct CancelOrderArgs {
    std::string order_id;
};

struct ReplaceOrderArgs {
    std::string order_id;
    PlaceOrderArgs new_req;
};

}  // namespace kelvo_llm::trading

namespace kelvo_llm {

struct PortfolioSnapshot {
    trading::BalanceSnapshot balance;
    std::vector<PositionSnapshot> positions;
};

}  // namespace kelvo_llm

namespace kelvo_llm::trading {

// A reader's message; from text it already ends with " at line L column C".
struct ReadError {
    std::string message;
};

template <class T>
using ReadResult = std::variant<T, ReadError>;

ReadResult<PlaceOrderArgs> read_place_order_args(std::string_view text);
// From an already parsed value (the Python classes): "string or map" / "fewer elements in array" texts, no position.
ReadResult<PlaceOrderArgs> read_place_order_args_value(const nlohmann::ordered_json& value);
ReadResult<OrderAck> read_order_ack(std::string_view text);
ReadResult<CancelOrderArgs> read_cancel_order_args(std::string_view text);
ReadResult<ReplaceOrderArgs> read_replace_order_args(std::string_view text);
// From an already parsed value, as read_place_order_args_value.
ReadResult<CancelOrderArgs> read_cancel_order_args_value(const nlohmann::ordered_json& value);
ReadResult<ReplaceOrderArgs> read_replace_order_args_value(const nlohmann::ordered_json& value);
// {"symbol": str|null} or [symbol]; nullopt when the text cannot be read at all or holds no symbol.
std::optional<std::string> read_symbol_filter(std::string_view text, std::string_view record);
// {"note": str|null} or [note]; nullopt when unreadable or absent.
std::optional<std::string> read_finish_note(std::string_view text);

// Milliseconds since the Unix epoch from the system clock (truncated; 0 before the epoch).
int64_t now_ms();

// Compact writers.
void append_float(std::string& out, double v);  // debug form, null when not finite
void append_json(std::string& out, const nlohmann::ordered_json& v);
std::string write(const PlaceOrderArgs& a);
std::string write(const OrderAck& a);
void append(std::string& out, const OrderAck& a);
std::string write(const PortfolioSnapshot& p);

// PlaceOrderArgs { symbol: "BTC-USDT", side: Buy, ..., extras: Null }
std::string debug(const PlaceOrderArgs& a);
std::string debug_json(const nlohmann::ordered_json& v);

}  // namespace kelvo_llm::trading
