// The dark pool: per instrument a list of resting limit orders that no book shows. An incoming dark order trades
// with the oldest resting orders of the other side that its price crosses, each at the resting order's price; no
// price priority among resting orders.
#pragma once

#include "backtest/matching/l3/error.hpp"
#include "backtest/matching/matching_engine.hpp"
#include "core/order/order.hpp"

#include <cstdint>
#include <vector>

namespace kelvo_backtest::l3 {

// An order with its declared visible and hidden sizes. The sizes are carried and shown, not used by matching,
// which trades the order's open quantity.
struct DarkOrder {
    kelvo_core::Order order;
    double visible_quantity = 0.0;
    double hidden_quantity = 0.0;
};

// Adds a traded quantity to an order's filled quantity. The status follows when the status machine allows it;
// otherwise the status stays as it is and only the quantity grows.
void add_fill(kelvo_core::Order& order, double quantity);

// One matching pass of `incoming` against `resting` (oldest first), fill ids from `first_fill_id` on. The resting
// orders that trade are filled in place and those no longer open leave the list. The incoming order is not changed.
// `MissingLimitPrice` for an incoming order without a limit (nothing changes then).
Result<std::vector<MatchFill>> try_dark_match(std::vector<DarkOrder>& resting, const DarkOrder& incoming,
                                                     uint64_t first_fill_id);

}  // namespace kelvo_backtest::l3
