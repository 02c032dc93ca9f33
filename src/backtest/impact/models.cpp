/*
 * Turns a taker's filled quantity and the pre-trade book into an instantaneous and a permanent
 * price impact for the two built-in models, formats their parameters as text, and builds a model
 * from a configuration after checking it. Both models first sum the depth D on the side the taker
 * trades against. They give no impact when D is not positive, and otherwise split the raw impact
 * between the two parts by the instantaneous ratio. create_model runs its checks in a fixed order
 * and returns the first failing check's message with no model.
 */
#include "backtest/impact/models.hpp"

#include "core/text/float_text.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_backtest::impact {
namespace {

// Total quantity of the best `depth_levels` levels the taker trades against (asks for a buy, bids for a sell),
// summed best first from -0.0 (so an empty side or zero depth levels gives -0.0, and callers test `D > 0`).
double opposite_depth(kelvo_core::Side taker_side, const kelvo_core::OrderBookSnapshot& book,
                      std::uint64_t depth_levels) {
    const auto& side = taker_side == kelvo_core::Side::Buy ? book.asks : book.bids;
    // A side with fewer levels than asked contributes all the levels it has.
    std::uint64_t n = std::min<std::uint64_t>(side.size(), depth_levels);
    double d = -0.0;
    for (std::uint64_t i = 0; i < n; ++i) d += side[i].quantity;
    return d;
}

}  // namespace

ImpactResult LinearImpactModel::compute_impact(kelvo_core::Side taker_side, const kelvo_core::OrderBookSnapshot& book,
                                               double quantity) const {
    double d = opposite_depth(taker_side, book, depth_levels_);
    // Also catches a NaN depth, so the division below never divides by zero or by a negative
    // total.
    if (!(d > 0.0)) return {0.0, 0.0};
    // Example: quantity 5 against asks of 4 and 6 (D = 10) with coefficient 0.2 gives 0.1; a ratio
    // of 0.6 splits it into 0.06 instantaneous and 0.04 permanent.
    double impact = (quantity / d) * coefficient_;
    return {impact * instantaneous_ratio_, impact * (1.0 - instantaneous_ratio_)};
}

std::string LinearImpactModel::params() const {
    using kelvo_core::text::display;
    // The depth is printed as an integer with to_string; the doubles go through display.
    return "coefficient=" + display(coefficient_) + ", depth=" + std::to_string(depth_levels_) +
           ", inst_ratio=" + display(instantaneous_ratio_);
}

ImpactResult PowerLawImpactModel::compute_impact(kelvo_core::Side taker_side,
                                                 const kelvo_core::OrderBookSnapshot& book, double quantity) const {
    double d = opposite_depth(taker_side, book, depth_levels_);
    if (!(d > 0.0)) return {0.0, 0.0};
    // Example: q = 5, D = 20, exponent 0.5 and coefficient 1 give sqrt(0.25) = 0.5 before the
    // split.
    double impact = coefficient_ * std::pow(quantity / d, exponent_);
    return {instantaneous_ratio_ * impact, impact * (1.0 - instantaneous_ratio_)};
}

std::string PowerLawImpactModel::params() const {
    using kelvo_core::text::display;
    return "coefficient=" + display(coefficient_) + ", exponent=" + display(exponent_) +
           ", depth=" + std::to_string(depth_levels_) + ", inst_ratio=" + display(instantaneous_ratio_);
}

ModelOrRefusal create_model(const ImpactModelConfig& config) {
    // The negated comparisons make NaN fail every check.
    auto ratio_ok = [](double r) { return r >= 0.0 && r <= 1.0; };
    if (const auto* lin = std::get_if<LinearConfig>(&config)) {
        if (!(lin->coefficient >= 0.0)) return {nullptr, kNegativeCoefficient};
        if (!ratio_ok(lin->instantaneous_ratio)) return {nullptr, kRatioRange};
        return {std::make_unique<LinearImpactModel>(lin->coefficient, lin->depth_levels, lin->instantaneous_ratio), {}};
    }
    // The variant has only two alternatives, so a config that is not linear is power law.
    const auto& pl = std::get<PowerLawConfig>(config);
    if (!(pl.coefficient >= 0.0)) return {nullptr, kNegativeCoefficient};
    // The exponent must lie in (0, 2]; an exponent of exactly 0 is refused.
    if (!(pl.exponent > 0.0 && pl.exponent <= 2.0)) return {nullptr, kExponentRange};
    if (!ratio_ok(pl.instantaneous_ratio)) return {nullptr, kRatioRange};
    return {std::make_unique<PowerLawImpactModel>(pl.coefficient, pl.exponent, pl.depth_levels, pl.instantaneous_ratio),
            {}};
}

}  // namespace kelvo_backtest::impact
