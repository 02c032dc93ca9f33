// The risk metrics record: NAV, leverage, drawdown, the day's PnL, historical value at risk and each priced
// position's share of NAV. Concentration entries keep their first-insertion order; a later label replaces the value
// of an earlier equal one in place.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo_risk {

struct Concentration {
    std::vector<std::pair<std::string, double>> entries;

    void set(std::string_view label, double weight) {
        for (auto& [k, v] : entries) {
            if (k == label) {
                v = weight;
                return;
            }
        }
        entries.emplace_back(std::string(label), weight);
    }
    size_t size() const { return entries.size(); }
};

struct RiskMetrics {
    double total_exposure = 0.0;      // NAV in currency units
    double leverage = 0.0;            // NAV / base cash (+inf without positive base cash)
    double current_drawdown = 0.0;    // ratio
    double daily_realized_pnl = 0.0;  // the engine's cumulative daily PnL
    double var_95 = 0.0;              // historical VaR at 95 %, a positive loss amount
    Concentration concentration;      // "{base}/{quote}" -> share of NAV
};

}  // namespace kelvo_risk
