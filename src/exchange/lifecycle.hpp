// Follows exchange orders from registration to a terminal status. Orders in flight sit in the active map (keyed by
// client order id); a terminal status moves the order into the append-only history, atomically under the active
// map's lock. No transition is checked; re-registration replaces the active entry; the history is unbounded.
// Lock order: active map, then history.
#pragma once

#include "exchange/error.hpp"
#include "exchange/types.hpp"

#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace kelvo_exchange {

struct TrackedOrder {
    Order order;
    OrderStatus status;
    UtcTime created_at;
    UtcTime updated_at;
};

struct OrderRecord {
    Order order;
    OrderStatus status;  // the terminal status that ended tracking
    UtcTime created_at;
    UtcTime completed_at;
};

class OrderLifecycleManager {
public:
    OrderId register_order(Order order);
    // OrderNotFound (the id's lower-case text) when the id is not active.
    Status update_status(const OrderId& id, OrderStatus status);

    size_t active_count() const;
    size_t history_count() const;
    std::optional<TrackedOrder> active(const OrderId& id) const;
    std::vector<OrderRecord> history() const;

private:
    mutable std::shared_mutex active_mu_;
    std::unordered_map<OrderId, TrackedOrder, OrderIdHash> active_;
    mutable std::shared_mutex history_mu_;
    std::vector<OrderRecord> history_;
};

}  // namespace kelvo_exchange
