// Read-only helpers over a level-1 book's levels: which orders count as open and how much a level holds.
#pragma once

#include "backtest/matching/l1.hpp"

#include <cmath>

namespace kelvo_backtest::book_view {

using kelvo_core::is_active;

// Sum of the open quantities of a level's active orders (what a depth row reports), 0 when not finite.
inline double level_quantity(const OrderQueue& queue) {
    double q = 0.0;
    queue.for_each([&](const RestingOrder& o) {
        if (o.is_active()) q += o.open_quantity();
    });
    return kelvo_core::finite_or_zero(q);
}

}  // namespace kelvo_backtest::book_view
