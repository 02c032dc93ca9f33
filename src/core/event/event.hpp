// Backtest events: order submissions, cancellations and modifications, fills reported from outside, mark prices and
// funding settlements. Every event carries its time (signed nanoseconds since the epoch); the event queue orders by it.
#pragma once

#include "core/order/order.hpp"
#include "core/types/instrument.hpp"
#include "core/types/market.hpp"

#include <cstdint>
#include <variant>

namespace kelvo_core {

// What happens to an order: submitted (the order itself), cancelled or modified (by id).
struct OrderSubmitted {
    Order order;
};
struct OrderCancelled {
    uint64_t order_id = 0;
};
struct OrderModified {
    uint64_t order_id = 0;
    double new_quantity = 0.0;
};
using OrderAction = std::variant<OrderSubmitted, OrderCancelled, OrderModified>;

struct OrderEvent {
    uint64_t seq = 0;  // event number given by the pusher
    Timestamp timestamp_ns = 0;
    uint64_t order_id = 0;
    OrderAction action;
};

// A fill reported from outside the engine (counted, not booked).
struct FillEvent {
    uint64_t seq = 0;
    Timestamp timestamp_ns = 0;
    double price = 0.0;
    double quantity = 0.0;
    uint64_t buyer_order_id = 0;
    uint64_t seller_order_id = 0;
};

struct MarkEvent {
    Instrument instrument;
    double price = 0.0;
    Timestamp timestamp_ns = 0;
};

// A funding settlement; a positive rate charges long positions.
struct FundingEvent {
    Instrument instrument;
    double funding_rate = 0.0;
    double mark_price = 0.0;
    Timestamp timestamp_ns = 0;
};

using Event = std::variant<OrderEvent, FillEvent, MarkEvent, FundingEvent>;

inline Timestamp event_timestamp(const Event& e) {
    return std::visit([](const auto& v) { return v.timestamp_ns; }, e);
}

// Automatic funding for one instrument: a settlement every `interval_ns` at `fixed_rate`; `mark_aware` values it at
// the cached mark price (otherwise at 0, which moves no cash).
struct FundingSchedule {
    Instrument instrument;
    int64_t interval_ns = 0;
    double fixed_rate = 0.0;
    bool mark_aware = true;
};

}  // namespace kelvo_core
