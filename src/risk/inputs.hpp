// How the risk component turns outside numbers and symbol texts into core values: prices and quantities follow the
// core's sanitising rules, a symbol "BASE/QUOTE" names a spot instrument, and instruments are labelled
// "{base}/{quote}" for spot and swap alike.
#pragma once

#include "core/types/instrument.hpp"

#include <cmath>
#include <string>
#include <string_view>

namespace kelvo_risk {

// A price keeps a finite, non-negative value (−0.0 included); anything else becomes 0.0.
inline double price_from_f64(double v) { return std::isfinite(v) && !(v < 0.0) ? v : 0.0; }
// A quantity keeps any finite value, negatives included; infinities and NaN become 0.0.
inline double quantity_from_f64(double v) { return std::isfinite(v) ? v : 0.0; }

// Split at the first '/'; without one the whole text is the base and the quote is "USDT".
inline kelvo_core::Instrument spot_from_symbol(std::string_view symbol) {
    auto slash = symbol.find('/');
    if (slash == std::string_view::npos)
        return kelvo_core::Instrument::spot(kelvo_core::Symbol(symbol), kelvo_core::Symbol("USDT"));
    return kelvo_core::Instrument::spot(kelvo_core::Symbol(symbol.substr(0, slash)),
                                        kelvo_core::Symbol(symbol.substr(slash + 1)));
}

inline std::string label(const kelvo_core::Instrument& i) { return i.base.text + "/" + i.quote.text; }

}  // namespace kelvo_risk
