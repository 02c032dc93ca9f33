/*
 * Computes the uniform call-auction price and the executions at that price for one list of orders.
 * find_clearing_price splits the tradable orders into priced buys and priced sells, and sums the
 * unpriced quantity of each side. It builds cumulative supply and demand at each distinct limit
 * and picks the best candidate price. allocate then pairs eligible buys and sells in priority
 * order at that price. Match positions index into the span passed to allocate.
 */
#include "backtest/matching/l3/auction.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_backtest::l3 {

using kelvo_core::Order;
using kelvo_core::Side;

namespace {

// A tradable order reduced to its limit, its open quantity still to fill, and its index in the
// input span. In allocate, an unpriced order gets an infinite limit so that it sorts first.
struct Priced {
    double limit;
    double quantity;
    std::size_t pos;
};

}  // namespace

bool can_trade(const Order& order) {
    // The negated test also rejects a NaN open quantity.
    if (!(order.open_quantity() > 0.0)) return false;
    auto limit = order.limit_price();
    return !limit || (std::isfinite(*limit) && *limit > 0.0);
}

Result<ClearingPrice> find_clearing_price(std::span<const Order* const> orders,
                                                 std::optional<double> reference) {
    std::vector<Priced> buys, sells;
    double market_buy = 0.0, market_sell = 0.0;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const Order& o = *orders[i];
        if (!can_trade(o)) continue;
        auto limit = o.limit_price();
        double q = o.open_quantity();
        if (!limit) {
            (o.side == Side::Buy ? market_buy : market_sell) += q;
            continue;
        }
        (o.side == Side::Buy ? buys : sells).push_back({*limit, q, i});
    }
    // Unpriced orders alone give no candidate price, so this result comes back even when market
    // quantity exists.
    if (buys.empty() && sells.empty()) return MatchingL3Error(MatchingL3Error::NoClearingPrice{});

    auto by_limit = [](const Priced& a, const Priced& b) { return a.limit < b.limit; };
    std::sort(buys.begin(), buys.end(), by_limit);
    std::sort(sells.begin(), sells.end(), by_limit);

    std::vector<double> candidates;
    candidates.reserve(buys.size() + sells.size());
    for (const auto& b : buys) candidates.push_back(b.limit);
    for (const auto& s : sells) candidates.push_back(s.limit);
    std::sort(candidates.begin(), candidates.end());
    // Each price is a candidate once. For example, buy limits 11 and 10 with a sell limit of 10
    // give the candidates 10 and 11.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    const std::size_t n = candidates.size();

    // Supply at each candidate (sells limited at or below it), sweeping up; demand (buys limited at or above it),
    // sweeping down. Each is one pass over its sorted side.
    std::vector<double> supply(n), demand(n);
    double sum = market_sell;
    std::size_t j = 0;
    for (std::size_t k = 0; k < n; ++k) {
        while (j < sells.size() && sells[j].limit <= candidates[k]) sum += sells[j++].quantity;
        supply[k] = sum;
    }
    sum = market_buy;
    std::size_t m = buys.size();
    // Counting down with k-- > 0 avoids wrapping the unsigned index below zero.
    for (std::size_t k = n; k-- > 0;) {
        while (m > 0 && buys[m - 1].limit >= candidates[k]) sum += buys[--m].quantity;
        demand[k] = sum;
    }

    std::optional<std::size_t> best;
    double best_volume = 0.0, best_imbalance = 0.0, best_distance = 0.0;
    const bool has_reference = reference && std::isfinite(*reference);
    // Example: buys of 5 at 11 and 3 at 10, and a sell of 4 at 10. At 10, demand is 8 and supply
    // is 4, so volume is 4 with imbalance 4. At 11, demand is 5 and supply is 4, so volume is 4
    // with imbalance 1. The lower imbalance makes 11 win.
    for (std::size_t k = 0; k < n; ++k) {
        double volume = std::min(demand[k], supply[k]);
        double imbalance = std::fabs(demand[k] - supply[k]);
        // Candidates whose sums overflowed to infinity are skipped.
        if (!std::isfinite(volume) || !std::isfinite(imbalance)) continue;
        double distance = has_reference ? std::fabs(candidates[k] - *reference) : 0.0;
        bool better = !best || volume > best_volume ||
                      (volume == best_volume &&
                       (imbalance < best_imbalance || (imbalance == best_imbalance && distance < best_distance)));
        // Candidates ascend, so keeping the earlier one on a full tie keeps the lower price.
        if (better) {
            best = k;
            best_volume = volume;
            best_imbalance = imbalance;
            best_distance = distance;
        }
    }
    // This is reached only when every candidate was skipped for a non-finite sum.
    if (!best) return ClearingPrice{0.0, 0.0};
    return ClearingPrice{candidates[*best], best_volume > 0.0 ? best_volume : 0.0};
}

std::vector<Match> allocate(std::span<const Order* const> orders, double clearing_price) {
    // Priority: unpriced orders first, then the better limit, then queue order (stable sorts keep queue order).
    std::vector<Priced> buys, sells;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const Order& o = *orders[i];
        if (!can_trade(o)) continue;
        auto limit = o.limit_price();
        double q = o.open_quantity();
        if (o.side == Side::Buy) {
            if (!limit) buys.push_back({INFINITY, q, i});
            else if (*limit >= clearing_price) buys.push_back({*limit, q, i});
        } else {
            if (!limit) sells.push_back({-INFINITY, q, i});
            else if (*limit <= clearing_price) sells.push_back({*limit, q, i});
        }
    }
    std::stable_sort(buys.begin(), buys.end(), [](const Priced& a, const Priced& b) { return a.limit > b.limit; });
    std::stable_sort(sells.begin(), sells.end(), [](const Priced& a, const Priced& b) { return a.limit < b.limit; });

    std::vector<Match> matches;
    std::size_t b = 0, s = 0;
    // Each step fills the smaller of the two head quantities and advances whichever head is
    // exhausted, or both on a tie. For example, a buy of 5 against sells of 4 and 3 gives matches
    // of 4 and 1.
    while (b < buys.size() && s < sells.size()) {
        double q = std::min(buys[b].quantity, sells[s].quantity);
        matches.push_back({buys[b].pos, sells[s].pos, q});
        buys[b].quantity -= q;
        sells[s].quantity -= q;
        if (!(buys[b].quantity > 0.0)) ++b;
        if (!(sells[s].quantity > 0.0)) ++s;
    }
    return matches;
}

}  // namespace kelvo_backtest::l3
