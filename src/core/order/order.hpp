// The core order every matching engine receives, rests, fills and cancels.
// Status changes go through a guarded state machine; `apply_fill` refuses over-fills (beyond a 2^-52 tolerance) and
// fills the state machine cannot take, and changes nothing when it refuses.
#pragma once

#include "core/types/instrument.hpp"
#include "core/types/market.hpp"
#include "core/types/num.hpp"
#include "core/types/price.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo_core {

// Fill tolerance: a fill completes an order within this absolute amount.
inline constexpr double kFillEpsilon = 2.220446049250313e-16;

enum class TimeInForce : uint8_t { GTC = 0, IOC = 1, FOK = 2, GFD = 3, FAK = 4 };
const char* debug(TimeInForce t);

enum class OrderStatus : uint8_t { Created = 0, Pending, PartiallyFilled, Filled, Cancelled, Rejected, Expired };
const char* debug(OrderStatus s);

// Whether the status machine allows `from` -> `to`.
bool transition_allowed(OrderStatus from, OrderStatus to);
// Created, Pending or PartiallyFilled: an order in one of these may still trade.
inline bool is_active(OrderStatus s) {
    return s == OrderStatus::Created || s == OrderStatus::Pending || s == OrderStatus::PartiallyFilled;
}

// Market, Limit {price}, Stop {trigger}, StopLimit {trigger, price}, Iceberg {visible, hidden}.
struct OrderType {
    enum class Kind : uint8_t { Market = 0, Limit, Stop, StopLimit, Iceberg };

    Kind kind = Kind::Market;
    Price price;       // Limit, StopLimit
    Price trigger;     // Stop, StopLimit
    Quantity visible = 0.0;  // Iceberg
    Quantity hidden = 0.0;   // Iceberg

    static OrderType market() { return {}; }
    static OrderType limit(Price p) { OrderType t; t.kind = Kind::Limit; t.price = p; return t; }
    static OrderType stop(Price trigger) { OrderType t; t.kind = Kind::Stop; t.trigger = trigger; return t; }
    static OrderType stop_limit(Price trigger, Price p) {
        OrderType t; t.kind = Kind::StopLimit; t.trigger = trigger; t.price = p; return t;
    }
    static OrderType iceberg(Quantity visible, Quantity hidden) {
        OrderType t; t.kind = Kind::Iceberg; t.visible = visible; t.hidden = hidden; return t;
    }

    bool is_market() const { return kind == Kind::Market; }
    bool is_limit() const { return kind == Kind::Limit; }
    std::string debug() const;  // Limit { price: Price(100.0) }
};

struct OrderError {
    enum class Kind : uint8_t { InvalidStateTransition = 0, OrderNotActive, OverFill, FokPartialFill, IocPartialFill,
                                Expired, Cancelled };
    Kind kind;
    OrderStatus from = OrderStatus::Created;  // InvalidStateTransition; `status` of OrderNotActive
    OrderStatus to = OrderStatus::Created;
    Quantity filled = 0.0;                    // OverFill, FokPartialFill, IocPartialFill
    Quantity other = 0.0;                     // `remaining` of OverFill, `total` of the partial-fill kinds

    std::string debug() const;  // InvalidStateTransition { from: Created, to: Filled }
};

// What one fill of `q` does to an order of `quantity` with `filled` done so far in `status`: the new filled quantity
// and status, or the refusal (OverFill beyond the remainder + tolerance, or a status the machine cannot reach), in
// which case the order must stay as it was. Shared by `Order::apply_fill` and compact copies of resting orders.
struct FillStep {
    std::optional<OrderError> error;
    Quantity filled = 0.0;
    OrderStatus status = OrderStatus::Created;
};
FillStep fill_step(Quantity quantity, Quantity filled, OrderStatus status, Quantity q);

struct Order {
    uint64_t id = 0;
    Instrument instrument;
    Side side = Side::Buy;
    OrderType order_type;
    Quantity quantity = 0.0;
    Quantity filled_quantity = 0.0;
    TimeInForce time_in_force = TimeInForce::GTC;
    OrderStatus status = OrderStatus::Created;
    Timestamp created_at_ns = 0;
    std::optional<Timestamp> updated_at_ns;

    static Order spot(uint64_t id, Symbol base, Symbol quote, Side side, OrderType type, Quantity quantity,
                      TimeInForce tif);
    static Order swap(uint64_t id, Symbol base, Symbol quote, SwapSettle settle, double contract_size, Side side,
                      OrderType type, Quantity quantity, TimeInForce tif);
    // Builds an order for an instrument already at hand (spot or swap alike).
    static Order for_instrument(uint64_t id, Instrument instrument, Side side, OrderType type, Quantity quantity,
                                TimeInForce tif);

    Quantity remaining() const { return quantity - filled_quantity; }
    // What is left to trade: quantity - filled, 0 when that is not finite (every book and auction counts this).
    Quantity open_quantity() const { return finite_or_zero(quantity - filled_quantity); }
    // The limit price of a Limit or StopLimit order; none for the others.
    std::optional<double> limit_price() const {
        if (order_type.kind == OrderType::Kind::Limit || order_type.kind == OrderType::Kind::StopLimit)
            return order_type.price.value;
        return std::nullopt;
    }
    bool is_active() const { return kelvo_core::is_active(status); }

    // Changes the status when allowed and stamps `updated_at`; otherwise InvalidStateTransition, nothing changed.
    std::optional<OrderError> transition_to(OrderStatus next);
    // Adds one fill: OverFill beyond the remainder (+ tolerance); InvalidStateTransition when the status machine
    // cannot take the fill. Either refusal leaves the order unchanged.
    std::optional<OrderError> apply_fill(Quantity q);
};

}  // namespace kelvo_core
