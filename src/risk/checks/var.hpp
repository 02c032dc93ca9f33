// Historical value at risk over a sample of PnL increments, as a positive loss amount.
#pragma once

#include <span>

namespace kelvo_risk::checks {

// The loss at the (1 − confidence) quantile of the ascending sample: index = trunc((1 − confidence) × n), limited to
// n − 1; the result is max(−value, 0.0), and 0.0 for an empty sample or a NaN at that place. NaNs sort after every
// number, so the computation completes whatever the sample holds.
double calculate_var(std::span<const double> sample, double confidence);
// The same on a scratch copy the caller owns; reorders it.
double calculate_var_in_place(std::span<double> scratch, double confidence);

}  // namespace kelvo_risk::checks
