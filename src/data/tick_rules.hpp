// The value rules of core ticks as the data component applies them when it makes ticks from Python numbers and
// from table columns: a price keeps a finite, non-negative value (negative zero kept) and is 0.0 otherwise; a
// quantity keeps any finite value (negative included) and is 0.0 otherwise. Side texts read back case-blind:
// "buy" and "b" are Buy, every other text (the empty one included) is Sell.
// These belong with the core price and quantity types; they live here until the core constructors apply them.
#pragma once

#include "core/types/market.hpp"

#include <cmath>
#include <string_view>

namespace kelvo_data {

inline kelvo_core::Price valid_price(double v) {
    return kelvo_core::Price(std::isfinite(v) && !(v < 0.0) ? v : 0.0);
}

inline kelvo_core::Quantity valid_quantity(double v) { return std::isfinite(v) ? v : 0.0; }

inline bool is_buy_text(std::string_view s) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; };
    if (s.size() == 1) return lower(s[0]) == 'b';
    return s.size() == 3 && lower(s[0]) == 'b' && lower(s[1]) == 'u' && lower(s[2]) == 'y';
}

inline kelvo_core::Side side_of_text(std::string_view s) {
    return is_buy_text(s) ? kelvo_core::Side::Buy : kelvo_core::Side::Sell;
}

// The column text of a side: "buy" or "sell".
inline std::string_view side_text(kelvo_core::Side s) { return s == kelvo_core::Side::Buy ? "buy" : "sell"; }

}  // namespace kelvo_data
