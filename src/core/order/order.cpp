/*
 * Implements the order's text forms, its status machine and its fill step. `transition_allowed` is
 * the one rule table: `Order::transition_to` and `fill_step` both consult it before writing.
 * `Order::apply_fill` only copies a successful `FillStep` into the order, so a refused change
 * leaves every field as it was. The factories build orders in Created status, stamped with the
 * creation time, and an order must move to Pending before any fill is accepted, because Created
 * can only reach Pending.
 */
#include "core/order/order.hpp"

#include "core/text/float_text.hpp"

#include <cmath>

namespace kelvo_core {

const char* debug(TimeInForce t) {
    switch (t) {
        case TimeInForce::GTC: return "GTC";
        case TimeInForce::IOC: return "IOC";
        case TimeInForce::FOK: return "FOK";
        case TimeInForce::GFD: return "GFD";
        case TimeInForce::FAK: return "FAK";
    }
    // Reached only for a value outside the named enumerators, such as one cast from a raw byte.
    return "?";
}

const char* debug(OrderStatus s) {
    switch (s) {
        case OrderStatus::Created: return "Created";
        case OrderStatus::Pending: return "Pending";
        case OrderStatus::PartiallyFilled: return "PartiallyFilled";
        case OrderStatus::Filled: return "Filled";
        case OrderStatus::Cancelled: return "Cancelled";
        case OrderStatus::Rejected: return "Rejected";
        case OrderStatus::Expired: return "Expired";
    }
    return "?";
}

// Created leads only to Pending, Pending to any status but itself, and PartiallyFilled only to
// Filled or Cancelled. Every other status is terminal, and PartiallyFilled to itself is refused,
// which is why fill_step handles a fill that leaves an order partial separately.
bool transition_allowed(OrderStatus from, OrderStatus to) {
    switch (from) {
        case OrderStatus::Created: return to == OrderStatus::Pending;
        case OrderStatus::Pending: return to != OrderStatus::Pending;
        case OrderStatus::PartiallyFilled: return to == OrderStatus::Filled || to == OrderStatus::Cancelled;
        default: return false;
    }
}

std::string OrderType::debug() const {
    switch (kind) {
        case Kind::Market: return "Market";
        case Kind::Limit: return "Limit { price: " + debug_price(price) + " }";
        case Kind::Stop: return "Stop { trigger: " + debug_price(trigger) + " }";
        case Kind::StopLimit:
            return "StopLimit { trigger: " + debug_price(trigger) + ", price: " + debug_price(price) + " }";
        case Kind::Iceberg:
            return "Iceberg { visible: " + debug_quantity(visible) + ", hidden: " + debug_quantity(hidden) + " }";
    }
    return "?";
}

std::string OrderError::debug() const {
    switch (kind) {
        case Kind::InvalidStateTransition:
            // Inside this class the member debug() hides the free overloads, so the status names
            // need the namespace qualification.
            return std::string("InvalidStateTransition { from: ") + kelvo_core::debug(from) +
                   ", to: " + kelvo_core::debug(to) + " }";
        case Kind::OrderNotActive: return std::string("OrderNotActive { status: ") + kelvo_core::debug(from) + " }";
        case Kind::OverFill:
            return "OverFill { filled: " + debug_quantity(filled) + ", remaining: " + debug_quantity(other) + " }";
        case Kind::FokPartialFill:
            return "FokPartialFill { filled: " + debug_quantity(filled) + ", total: " + debug_quantity(other) + " }";
        case Kind::IocPartialFill:
            return "IocPartialFill { filled: " + debug_quantity(filled) + ", total: " + debug_quantity(other) + " }";
        case Kind::Expired: return "Expired";
        case Kind::Cancelled: return "Cancelled";
    }
    return "?";
}

Order Order::for_instrument(uint64_t id, Instrument instrument, Side side, OrderType type, Quantity quantity,
                            TimeInForce tif) {
    Order o;
    o.id = id;
    o.instrument = std::move(instrument);
    o.side = side;
    o.order_type = type;
    o.quantity = quantity;
    o.time_in_force = tif;
    // updated_at_ns stays empty until the first accepted status change or fill.
    o.created_at_ns = now_ns();
    return o;
}

Order Order::spot(uint64_t id, Symbol base, Symbol quote, Side side, OrderType type, Quantity quantity,
                  TimeInForce tif) {
    return for_instrument(id, Instrument::spot(std::move(base), std::move(quote)), side, type, quantity, tif);
}

Order Order::swap(uint64_t id, Symbol base, Symbol quote, SwapSettle settle, double contract_size, Side side,
                  OrderType type, Quantity quantity, TimeInForce tif) {
    return for_instrument(id, Instrument::swap(std::move(base), std::move(quote), settle, contract_size), side, type,
                          quantity, tif);
}

std::optional<OrderError> Order::transition_to(OrderStatus next) {
    if (!transition_allowed(status, next)) {
        OrderError e{OrderError::Kind::InvalidStateTransition};
        e.from = status;
        e.to = next;
        return e;
    }
    status = next;
    updated_at_ns = now_ns();
    return std::nullopt;
}

FillStep fill_step(Quantity quantity, Quantity filled, OrderStatus status, Quantity q) {
    FillStep out;
    Quantity rem = quantity - filled;
    // Example: quantity 10, filled 7 and q 4 give rem 3; 4 exceeds 3 plus the tolerance, so
    // OverFill reports filled 4 and remaining 3. A non-finite remainder is reported as 0.
    if (q > rem + kFillEpsilon) {
        OrderError e{OrderError::Kind::OverFill};
        e.filled = q;
        e.other = std::isfinite(rem) ? rem : 0.0;
        out.error = e;
        return out;
    }
    Quantity sum = filled + q;
    if (!std::isfinite(sum)) sum = 0.0;
    // With quantity 10 and filled 7, q 3 gives sum 10 and target Filled, while q 1 gives 8 and
    // PartiallyFilled. From Created either target is refused, since Created can only become
    // Pending.
    OrderStatus target = std::fabs(sum - quantity) < kFillEpsilon ? OrderStatus::Filled : OrderStatus::PartiallyFilled;
    bool stays_partial = status == OrderStatus::PartiallyFilled && target == OrderStatus::PartiallyFilled;
    // The transition is checked before anything changes, so a refused fill leaves the order as it was.
    if (!stays_partial && !transition_allowed(status, target)) {
        OrderError e{OrderError::Kind::InvalidStateTransition};
        e.from = status;
        e.to = target;
        out.error = e;
        return out;
    }
    out.filled = sum;
    out.status = stays_partial ? status : target;
    return out;
}

std::optional<OrderError> Order::apply_fill(Quantity q) {
    // The step works on copies of the three fields, which are assigned only after it returns
    // without error.
    FillStep step = fill_step(quantity, filled_quantity, status, q);
    if (step.error) return step.error;
    filled_quantity = step.filled;
    status = step.status;
    updated_at_ns = now_ns();
    return std::nullopt;
}

}  // namespace kelvo_core
