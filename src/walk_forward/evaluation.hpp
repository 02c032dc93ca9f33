// Summary of the out-of-sample folds: moments, median, extremes, share of profitable folds, stability of the fold
// Sharpe ratios, lag-one autocorrelation, the deflated Sharpe ratio and the probability of a losing fold. Sums run
// left to right in list order; standard deviations are sample deviations (0.0 for one value).
#pragma once

#include "walk_forward/metrics.hpp"

#include <cstdint>
#include <vector>

namespace kelvo_walk_forward {

struct FoldAggregate {
    double mean_oos_return = 0.0;
    double std_oos_return = 0.0;
    double mean_oos_sharpe = 0.0;
    double std_oos_sharpe = 0.0;
    double median_oos_return = 0.0;
    double worst_fold_return = 0.0;
    double best_fold_return = 0.0;
    double pct_profitable_folds = 0.0;
    double sharpe_of_sharpe = 0.0;
    double return_autocorrelation = 0.0;
    double deflated_sharpe = 0.0;
    double probability_of_loss = 0.0;
};

FoldAggregate aggregate_folds(const std::vector<FoldResult>& folds);

// Phi((observed - s E) / s) with s = |sharpe_std| and E the expected maximum of n_trials standard normal ratios
// (Bailey and Lopez de Prado): the same for ratios in any unit. 0.0 for no trials or a spread below 1e-9.
double deflated_sharpe(double observed_sharpe, uint64_t n_trials, double sharpe_std);

// Middle value of a sorted copy (mean of the two middle ones for an even count). At least one value.
double median(const std::vector<double>& values);

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7; erf(0) is about 1e-9) and the standard normal
// distribution function built on it.
double erf_approx(double z);
double normal_cdf(double x);

}  // namespace kelvo_walk_forward
