/*
 * Builds concentration warnings by converting NAV from micros and comparing each priced position's
 * weight with the configured maximum.
 */
#include "risk/checks/concentration.hpp"

#include "risk/inputs.hpp"

namespace kelvo_risk::checks {

std::vector<RiskAlert> check_concentration(const kelvo_core::Portfolio& portfolio, const RiskConfig& config,
                                           Clock clock) {
    std::vector<RiskAlert> alerts;
    const double nav = kelvo_core::from_micros(portfolio.nav());
    // Returning before the loop keeps position_weight from dividing by a zero or negative NAV.
    if (!(nav > 0.0)) return alerts;
    for (const auto& [instrument, position] : portfolio.positions()) {
        auto w = position_weight(position, nav);
        if (w && *w > config.max_concentration)
            alerts.push_back({reason::ConcentrationTooHigh{label(instrument), *w}, RiskSeverity::Warning, clock()});
    }
    return alerts;
}

}  // namespace kelvo_risk::checks
