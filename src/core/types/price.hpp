// Prices and quantities of the backtest side: 64-bit floats.
// `Price` is totally ordered so it can key price-level maps: NaN compares equal to every price, so a NaN must never
// be inserted into such a map (engines check `is_orderable` first).
#pragma once

#include <cmath>
#include <compare>
#include <string>

namespace kelvo_core {

struct Price {
    double value = 0.0;

    constexpr Price() = default;
    constexpr explicit Price(double v) : value(v) {}

    friend constexpr std::weak_ordering operator<=>(Price a, Price b) {
        if (a.value < b.value) return std::weak_ordering::less;
        if (a.value > b.value) return std::weak_ordering::greater;
        return std::weak_ordering::equivalent;
    }
    friend constexpr bool operator==(Price a, Price b) { return !(a.value < b.value) && !(a.value > b.value); }
};

// Whether a price may key an ordered map of levels.
inline bool is_orderable(Price p) { return !std::isnan(p.value); }

using Quantity = double;

std::string debug_price(Price p);        // Price(100.0)
std::string display_price(Price p);      // 100
std::string debug_quantity(Quantity q);  // Quantity(1e-5)

}  // namespace kelvo_core
