/*
 * Gives debug names for the order enums, compares and prints statuses, and holds the table of
 * allowed status moves. `Order::create` stamps a fresh id and time, and `Order::transition` checks
 * the table before it replaces the status and time.
 */
#include "oms/order.hpp"

#include "core/text/float_text.hpp"

namespace kelvo_oms {

const char* debug_text(Side s) { return s == Side::Buy ? "Buy" : "Sell"; }

const char* debug_text(OrderType t) {
    switch (t) {
        case OrderType::Limit: return "Limit";
        case OrderType::Market: return "Market";
        case OrderType::StopLoss: return "StopLoss";
        case OrderType::StopLimit: return "StopLimit";
    }
    // Reached only for a value outside the enumerators.
    return "Limit";
}

const char* kind_name(OrderStatus::Kind k) {
    using K = OrderStatus::Kind;
    switch (k) {
        case K::New: return "New";
        case K::Submitted: return "Submitted";
        case K::Acknowledged: return "Acknowledged";
        case K::PartiallyFilled: return "PartiallyFilled";
        case K::Filled: return "Filled";
        case K::Cancelled: return "Cancelled";
        case K::Rejected: return "Rejected";
    }
    return "New";
}

// The filled quantity and average price are compared only when this status carries them, and the
// reason only for Rejected. Two Submitted statuses are therefore always the same.
bool OrderStatus::same_as(const OrderStatus& o) const {
    if (kind != o.kind) return false;
    if (has_filled_qty() && !filled_qty.identical(o.filled_qty)) return false;
    if (has_avg_price() && !avg_price.identical(o.avg_price)) return false;
    if (kind == Kind::Rejected && reason != o.reason) return false;
    return true;
}

std::string OrderStatus::debug() const {
    std::string out = kind_name(kind);
    switch (kind) {
        case Kind::PartiallyFilled:
        case Kind::Filled:
            out += " { filled_qty: ";
            filled_qty.append_to(out);
            out += ", avg_price: ";
            avg_price.append_to(out);
            out += " }";
            break;
        case Kind::Cancelled:
            out += " { filled_qty: ";
            filled_qty.append_to(out);
            out += " }";
            break;
        case Kind::Rejected:
            out += " { reason: " + kelvo_core::text::debug_quoted(reason) + " }";
            break;
        default: break;
    }
    return out;
}

// Cancelled and Rejected allow no move at all. Filled may only return to Acknowledged.
// PartiallyFilled may repeat for each further fill, but Acknowledged cannot move to itself.
bool transition_allowed(OrderStatus::Kind from, OrderStatus::Kind to) {
    using K = OrderStatus::Kind;
    switch (from) {
        case K::New: return to == K::Submitted || to == K::Rejected;
        case K::Submitted: return to == K::Acknowledged || to == K::Rejected;
        case K::Acknowledged: return to == K::PartiallyFilled || to == K::Filled || to == K::Cancelled;
        case K::PartiallyFilled:
            return to == K::Acknowledged || to == K::PartiallyFilled || to == K::Filled || to == K::Cancelled;
        case K::Filled: return to == K::Acknowledged;
        case K::Cancelled:
        case K::Rejected: return false;
    }
    return false;
}

// Each call draws a new id, and `created_at` and `updated_at` share one instant.
Order Order::create(std::string symbol, Side side, OrderType type, Decimal quantity, Decimal price) {
    UtcTime now = UtcTime::now();
    Order o;
    o.id = OrderId::now_v7();
    o.symbol = std::move(symbol);
    o.side = side;
    o.order_type = type;
    o.quantity = quantity;
    o.price = price;
    o.created_at = now;
    o.updated_at = now;
    return o;
}

// A refused move leaves both `status` and `updated_at` untouched. The error carries the debug text
// of both statuses.
std::optional<OmsError> Order::transition(OrderStatus next) {
    if (!transition_allowed(status.kind, next.kind)) return OmsError::invalid_transition(status.debug(), next.debug());
    status = std::move(next);
    updated_at = UtcTime::now();
    return std::nullopt;
}

}  // namespace kelvo_oms
