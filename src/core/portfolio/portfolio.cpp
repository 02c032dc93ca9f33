/*
 * Implements the portfolio's writes and valuation: cash and positions live in hash maps keyed by
 * currency and instrument, and NAV sums both in saturating micro-units.
 */
#include "core/portfolio/portfolio.hpp"

#include <cmath>

namespace kelvo_core {

std::string Currency::text() const {
    std::string out;
    for (char c : code) {
        // Stops at the first zero byte, so a code built from "US" yields "US" without padding.
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

void Portfolio::deposit(Currency currency, double amount) {
    int64_t& entry = cash_.try_emplace(currency, 0).first->second;
    entry = saturating_add(entry, to_micros(amount));
}

void Portfolio::add_position(Position position) {
    if (std::fabs(position.quantity) < 2.220446049250313e-16) return;
    // The key is a separate copy, so the moved-in Position keeps its own instrument.
    Instrument key = position.instrument;
    positions_.insert_or_assign(std::move(key), std::move(position));
}

int64_t Portfolio::nav() const {
    int64_t total = 0;
    for (const auto& [currency, micros] : cash_) total = saturating_add(total, micros);
    for (const auto& [instrument, p] : positions_) {
        if (p.market_price) total = saturating_add(total, to_micros(*p.market_price * p.quantity));
    }
    return total;
}

}  // namespace kelvo_core
