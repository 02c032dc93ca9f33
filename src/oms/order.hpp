// Orders of the order-management component: exact-decimal quantity and price, a version-7 UUID identity, a status
// with the data some statuses carry, and the guarded status machine every status change passes through.
// These are unrelated to the backtest's core order (kelvo_core::Order).
#pragma once

#include "core/decimal/decimal.hpp"
#include "core/id/uuid.hpp"
#include "core/time/utc.hpp"
#include "core/types/instrument.hpp"
#include "oms/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace kelvo_oms {

using kelvo_core::Decimal;
using kelvo_core::UtcTime;
using OrderId = kelvo_core::Uuid;
using OrderIdHash = kelvo_core::UuidHash;

// The one order side of the system (kelvo_core::Side); its display texts here are the oms ones.
using kelvo_core::Side;
enum class OrderType : uint8_t { Limit = 0, Market = 1, StopLoss = 2, StopLimit = 3 };

const char* debug_text(Side s);
const char* debug_text(OrderType t);

// Status of an order. The kinds are numbered; Filled and every kind after it is terminal.
struct OrderStatus {
    enum class Kind : uint8_t { New, Submitted, Acknowledged, PartiallyFilled, Filled, Cancelled, Rejected };

    Kind kind = Kind::New;
    Decimal filled_qty;  // PartiallyFilled, Filled, Cancelled
    Decimal avg_price;   // PartiallyFilled, Filled
    std::string reason;  // Rejected

    static OrderStatus make(Kind k) { return OrderStatus{k, {}, {}, {}}; }
    static OrderStatus partially_filled(Decimal q, Decimal p) { return {Kind::PartiallyFilled, q, p, {}}; }
    static OrderStatus filled(Decimal q, Decimal p) { return {Kind::Filled, q, p, {}}; }
    static OrderStatus cancelled(Decimal q) { return {Kind::Cancelled, q, {}, {}}; }
    static OrderStatus rejected(std::string r) { return {Kind::Rejected, {}, {}, std::move(r)}; }

    bool is_terminal() const { return kind >= Kind::Filled; }
    bool has_filled_qty() const {
        return kind == Kind::PartiallyFilled || kind == Kind::Filled || kind == Kind::Cancelled;
    }
    bool has_avg_price() const { return kind == Kind::PartiallyFilled || kind == Kind::Filled; }
    // The carried filled quantity, zero for kinds without one.
    Decimal filled_quantity() const { return has_filled_qty() ? filled_qty : Decimal(); }
    // Same kind and the same data (value and scale).
    bool same_as(const OrderStatus& o) const;
    // "New", "PartiallyFilled { filled_qty: 1.5, avg_price: 100.25 }", "Rejected { reason: \"...\" }", ...
    std::string debug() const;
};

const char* kind_name(OrderStatus::Kind k);
// Whether the status machine allows a move between the two kinds.
bool transition_allowed(OrderStatus::Kind from, OrderStatus::Kind to);

struct Order {
    OrderId id;
    std::string symbol;
    Side side = Side::Buy;
    OrderType order_type = OrderType::Limit;
    Decimal quantity;
    Decimal price;
    OrderStatus status;
    std::optional<std::string> idempotency_key;
    std::optional<kelvo_core::Instrument> instrument;  // carried with every copy; never read by the manager
    std::unordered_map<std::string, std::string> metadata;
    UtcTime created_at;
    UtcTime updated_at;

    // A New order with a fresh id, created_at = updated_at = now.
    static Order create(std::string symbol, Side side, OrderType type, Decimal quantity, Decimal price);

    // Moves to `next` when the machine allows it (updated_at = now); otherwise returns InvalidTransition with the
    // debug texts of the current and the requested status and changes nothing.
    std::optional<OmsError> transition(OrderStatus next);
};

// One execution booked against a ledger. `quantity` is signed: above zero buys, below zero sells.
struct Fill {
    std::string fill_id;
    std::string symbol;
    std::optional<kelvo_core::Instrument> instrument;  // carried, never read
    Decimal price;
    Decimal quantity;
    Decimal fee;
    UtcTime timestamp;
};

}  // namespace kelvo_oms
