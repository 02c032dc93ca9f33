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

// Split at the first '/'; without one the whole text is the base and the quote is "USDT". Written in place: the
// dict readers build several instruments per call, and each string move costs a copy of its bytes.
inline void assign_spot(kelvo_core::Instrument& out, std::string_view symbol) {
    out.kind = kelvo_core::Instrument::Kind::Spot;
    out.settle = kelvo_core::SwapSettle::UsdMargin;
    out.contract_size = 0.0;
    const auto slash = symbol.find('/');
    if (slash == std::string_view::npos) {
        out.base.text.assign(symbol);
        out.quote.text.assign("USDT");
    } else {
        out.base.text.assign(symbol.substr(0, slash));
        out.quote.text.assign(symbol.substr(slash + 1));
    }
}

inline kelvo_core::Instrument spot_from_symbol(std::string_view symbol) {
    kelvo_core::Instrument out;
    assign_spot(out, symbol);
    return out;
}

inline std::string label(const kelvo_core::Instrument& i) { return i.base.text + "/" + i.quote.text; }

}  // namespace kelvo_risk
