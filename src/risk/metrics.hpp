// The risk metrics record: NAV, leverage, drawdown, the day's PnL, historical value at risk and each priced
// position's share of NAV. Concentration entries keep their first-insertion order; a later label replaces the value
// of an earlier equal one in place.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo_risk {

class Concentration {
public:
    void set(std::string_view label, double weight);
    size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, double>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, double>> entries_;
    // Label -> position in `entries_`, built once the map outgrows a short linear scan (large portfolios would
    // otherwise make every insertion scan all earlier labels).
    std::unordered_map<std::string, size_t> index_;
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
