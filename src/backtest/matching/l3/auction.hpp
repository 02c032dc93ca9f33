// Price discovery and allocation of the uniform-price call auction.
//
// The clearing price is the limit price (of some queued order) at which the executable volume
// min(buy demand, sell supply) is largest; ties go to the smallest imbalance |demand - supply|, then to the price
// nearest the reference (the last clearing price, else the book's mid), then to the lower price. Demand at p counts
// the open quantity of every buy limited at p or above plus every unpriced (market) buy; supply likewise for sells
// limited at p or below. Everything trades at the clearing price: only orders whose limit admits it take part,
// unpriced orders take part at it, market orders first, then better limits, then queue order.
#pragma once

#include "backtest/matching/l3/error.hpp"
#include "core/order/order.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kelvo_backtest::l3 {

struct ClearingPrice {
    double price = 0.0;
    double volume = 0.0;  // executable volume at `price`; 0 when nothing crosses
};

// One execution between two queued orders; `buy` and `sell` are positions in the order list.
struct Match {
    std::size_t buy = 0;
    std::size_t sell = 0;
    double quantity = 0.0;
};

// The limit price of an order (Limit: its price; StopLimit: its limit, not the trigger); none for the other types.
inline std::optional<double> limit_price(const kelvo_core::Order& order) { return order.limit_price(); }

// Whether the order can trade in an auction: a positive, finite open quantity and, when it has a limit, a positive
// finite limit. Orders without a limit (market, stop, iceberg) trade at whatever the clearing price is.
bool can_trade(const kelvo_core::Order& order);

// The clearing price of the orders (the rule above); `NoClearingPrice` when no tradable order has a limit. A result
// with volume 0 means nothing crosses at any candidate price. O(n log n).
Result<ClearingPrice> find_clearing_price(std::span<const kelvo_core::Order* const> orders,
                                                 std::optional<double> reference);

// The executions at `clearing_price`: the short side trades completely, the long side in priority order.
// O(n log n).
std::vector<Match> allocate(std::span<const kelvo_core::Order* const> orders, double clearing_price);

}  // namespace kelvo_backtest::l3
