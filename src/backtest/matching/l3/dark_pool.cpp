/*
 * Implements the dark-pool matching pass and the fill helper that the engine also uses for auction
 * fills. try_dark_match walks the resting list in order and fills crossing orders of the other
 * side in place through add_fill. It emits one MatchFill per trade and then compacts the list.
 */
#include "backtest/matching/l3/dark_pool.hpp"

#include "backtest/matching/l3/auction.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_backtest::l3 {

using kelvo_core::Order;
using kelvo_core::Side;


void add_fill(Order& order, double quantity) {
    auto refused = order.apply_fill(quantity);
    // Any other refusal returns with the order as apply_fill left it. Only a status refusal still
    // adds the quantity, and a non-finite sum becomes 0.
    if (!refused || refused->kind != kelvo_core::OrderError::Kind::InvalidStateTransition) return;
    double sum = order.filled_quantity + quantity;
    order.filled_quantity = kelvo_core::finite_or_zero(sum);
}

namespace {
bool is_open(const DarkOrder& d) { return d.order.open_quantity() > 0.0; }
}  // namespace

Result<std::vector<MatchFill>> try_dark_match(std::vector<DarkOrder>& resting, const DarkOrder& incoming,
                                                     uint64_t first_fill_id) {
    const Order& in = incoming.order;
    auto price = in.limit_price();
    if (!price) return MatchingL3Error(MatchingL3Error::MissingLimitPrice{in.id});

    std::vector<MatchFill> fills;
    double remaining = in.open_quantity();
    uint64_t next_id = first_fill_id;
    for (auto& r : resting) {
        if (!(remaining > 0.0)) break;
        if (r.order.side == in.side) continue;
        auto resting_price = r.order.limit_price();
        if (!resting_price) continue;
        // Equal prices always cross. For example, a buy at 101 crosses sells at 101 or 100 but not
        // at 102.
        bool crosses = *price == *resting_price || (in.side == Side::Buy && *price > *resting_price) ||
                       (in.side == Side::Sell && *price < *resting_price);
        if (!crosses) continue;
        // Example: an incoming 10 against resting open quantities of 4 and then 8 trades 4, then
        // min(6, 8) = 6, and the loop ends.
        double q = std::min(remaining, r.order.open_quantity());
        if (!(q > 0.0)) continue;
        add_fill(r.order, q);
        fills.push_back(MatchFill{next_id++, in.id, r.order.id, kelvo_core::Price(*resting_price), q, in.created_at_ns,
                                  in.side});
        remaining -= q;
        if (!std::isfinite(remaining)) remaining = 0.0;
    }
    // Drops every resting order that is no longer open, including any that was already exhausted
    // before this pass.
    if (!resting.empty())
        resting.erase(std::remove_if(resting.begin(), resting.end(), [](const DarkOrder& d) { return !is_open(d); }),
                      resting.end());
    return fills;
}

}  // namespace kelvo_backtest::l3
