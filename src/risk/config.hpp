// The thresholds of every risk check. A plain value: nothing is validated, so zero, negative and non-finite values
// are used exactly as given. The defaults are the system's one lenient preset.
#pragma once

#include <cstdint>

namespace kelvo_risk {

struct RiskConfig {
    double max_position_per_instrument = 100000.0;  // instrument units, absolute
    double max_total_exposure = 1000000.0;          // kept for callers; no check reads it
    double max_order_value = 50000.0;               // price × quantity of one priced order
    double max_leverage = 5.0;                      // NAV / base-currency cash
    double max_drawdown = 0.15;                     // ratio; warnings start above 0.8 × this
    double max_daily_loss = 10000.0;                // positive amount; PnL at or below its negative trips the breaker
    double max_concentration = 0.40;                // share of NAV in one position before an alert
    uint64_t circuit_breaker_cooldown_secs = 3600;  // how long a tripped breaker stays active
};

}  // namespace kelvo_risk
