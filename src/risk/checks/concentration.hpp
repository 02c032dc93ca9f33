// Position weights and the concentration alerts built from them.
#pragma once

#include "core/portfolio/portfolio.hpp"
#include "risk/config.hpp"
#include "risk/error.hpp"
#include "risk/utils.hpp"

#include <optional>
#include <vector>

namespace kelvo_risk::checks {

// trunc(market price × quantity × 1e6) / 1e6 / nav, signed like the quantity; none without a market price.
inline std::optional<double> position_weight(const kelvo_core::Position& p, double nav) {
    if (!p.market_price) return std::nullopt;
    return kelvo_core::from_micros(kelvo_core::to_micros(*p.market_price * p.quantity)) / nav;
}

// One Warning alert per priced position whose weight exceeds `max_concentration`, in the positions map's order;
// none when NAV ≤ 0 (or NaN). Each alert is stamped with the clock read when it is made.
std::vector<RiskAlert> check_concentration(const kelvo_core::Portfolio& portfolio, const RiskConfig& config,
                                           Clock clock = &unix_seconds_now);

}  // namespace kelvo_risk::checks
