// Read-only helpers over a level-1 book's levels: which orders count as open and how much a level holds.
#pragma once

#include "backtest/matching/l1.hpp"

#include <cmath>

namespace kelvo_backtest::book_view {

inline bool is_active(kelvo_core::OrderStatus s) {
    return s == kelvo_core::OrderStatus::Created || s == kelvo_core::OrderStatus::Pending ||
           s == kelvo_core::OrderStatus::PartiallyFilled;
}

// Open quantity of an order: quantity - filled, 0 when that is not finite.
inline double open_quantity(const kelvo_core::Order& o) {
    double open = o.quantity - o.filled_quantity;
    return std::isfinite(open) ? open : 0.0;
}

// Sum of the open quantities of a level's active orders (what a depth row reports), 0 when not finite.
inline double level_quantity(const OrderQueue& queue) {
    double q = 0.0;
    for (size_t i = 0; i < queue.size(); ++i)
        if (is_active(queue[i].status)) q += open_quantity(queue[i]);
    return std::isfinite(q) ? q : 0.0;
}

}  // namespace kelvo_backtest::book_view
