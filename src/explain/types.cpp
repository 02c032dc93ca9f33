/*
 * Produces the text forms of contribution directions, and fixed-point numbers with an optional
 * leading plus sign.
 */
#include "explain/types.hpp"

#include "core/text/float_text.hpp"

#include <cmath>

namespace kelvo_explain::types {

const char* text(ContributionDirection d) {
    switch (d) {
        case ContributionDirection::Positive: return "positive";
        case ContributionDirection::Negative: return "negative";
        case ContributionDirection::Neutral: return "neutral";
    }
    // Reached only for a value outside the three enumerators, which then reads as neutral.
    return "neutral";
}

std::string fixed(double v, int decimals, bool explicit_sign) {
    std::string s = kelvo_core::text::fixed(v, decimals);
    // signbit keeps the plus off negatives and negative zero, while +0.0 gets one.
    if (explicit_sign && !std::isnan(v) && !std::signbit(v)) s.insert(s.begin(), '+');
    return s;
}

}  // namespace kelvo_explain::types
