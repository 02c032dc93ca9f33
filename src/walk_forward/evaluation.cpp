/*
 * Summarises out-of-sample folds. aggregate_folds copies each fold's test return and test Sharpe
 * ratio into two lists and takes their means and sample deviations. It then gets the median, the
 * extremes, lag_one_autocorrelation, deflated_sharpe and normal_cdf from them; normal_cdf rests on
 * erf_approx. Every function here is pure and keeps no state.
 */
#include "walk_forward/evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo_walk_forward {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kEulerGamma = 0.5772156649015329;

double mean(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    // An empty list gives 0/0, which is NaN; the callers here pass at least one value.
    return s / (double)v.size();
}

double sample_std(const std::vector<double>& v, double m) {
    if (v.size() < 2) return 0.0;
    double s = 0.0;
    for (double x : v) s += (x - m) * (x - m);
    return std::sqrt(s / (double)(v.size() - 1));
}

double lag_one_autocorrelation(const std::vector<double>& r) {
    size_t n = r.size();
    // Each shifted half needs two values for a sample deviation. For r = [1, 2, 3]: a = [1, 2] and
    // b = [2, 3], both deviations are about 0.7071, the covariance is 0.5, and the result is 1.0.
    if (n <= 2) return 0.0;
    std::vector<double> a(r.begin(), r.end() - 1);
    std::vector<double> b(r.begin() + 1, r.end());
    double ma = mean(a), mb = mean(b);
    double sa = sample_std(a, ma), sb = sample_std(b, mb);
    if (sa < 1e-9 || sb < 1e-9) return 0.0;
    double cov = 0.0;
    for (size_t j = 0; j < a.size(); ++j) cov += (a[j] - ma) * (b[j] - mb);
    cov /= (double)(a.size() - 1);
    return cov / (sa * sb);
}

}  // namespace

double erf_approx(double z) {
    double x = std::fabs(z);
    double t = 1.0 / (1.0 + 0.3275911 * x);
    double p = ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t;
    double y = 1.0 - p * std::exp(-x * x);
    // The polynomial works on |z|; erf is odd, so the sign is put back here.
    return z < 0 ? -y : y;
}

double normal_cdf(double x) { return 0.5 * (1.0 + erf_approx(x / kSqrt2)); }

double median(const std::vector<double>& values) {
    std::vector<double> v = values;
    // NaN sorts last so the order is a strict weak ordering whatever the input holds.
    std::sort(v.begin(), v.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    size_t n = v.size();
    if (n % 2 == 1) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

double deflated_sharpe(double observed, uint64_t n_trials, double sharpe_std) {
    if (n_trials == 0 || std::fabs(sharpe_std) < 1e-9) return 0.0;
    // The log is floored at 1, so one or two trials both use h = 1; for one trial the expected
    // maximum comes to about 1.210.
    double h = std::max(std::log((double)n_trials), 1.0);
    double q = std::sqrt(2.0 * h);
    double expected_max = q * (1.0 - kEulerGamma / (2.0 * h)) + kEulerGamma / (2.0 * q);
    // The expected maximum is in units of the spread: scale it before comparing, so daily and annual ratios agree.
    double s = std::fabs(sharpe_std);
    // Dividing by the square root of 2 turns erf into the normal distribution function. Observed
    // 2.0, spread 1.0 and one trial give z of about 0.559 and a result near 0.785.
    double z = (observed - s * expected_max) / s / kSqrt2;
    return 0.5 * (1.0 + erf_approx(z));
}

FoldAggregate aggregate_folds(const std::vector<FoldResult>& folds) {
    FoldAggregate a;
    size_t n = folds.size();
    if (n == 0) return a;
    std::vector<double> r, s;
    r.reserve(n);
    s.reserve(n);
    for (const FoldResult& f : folds) {
        r.push_back(f.test_return);
        s.push_back(f.test_sharpe);
    }
    a.mean_oos_return = mean(r);
    a.std_oos_return = sample_std(r, a.mean_oos_return);
    a.mean_oos_sharpe = mean(s);
    a.std_oos_sharpe = sample_std(s, a.mean_oos_sharpe);
    a.median_oos_return = median(r);
    // NaN returns are skipped for the extremes but still count in n. When every return is NaN,
    // worst stays +inf and best stays -inf.
    double worst = std::numeric_limits<double>::infinity();
    double best = -std::numeric_limits<double>::infinity();
    size_t profitable = 0;
    for (double x : r) {
        if (!std::isnan(x)) {
            worst = std::min(worst, x);
            best = std::max(best, x);
        }
        if (x > 0.0) ++profitable;
    }
    a.worst_fold_return = worst;
    a.best_fold_return = best;
    a.pct_profitable_folds = (double)profitable / (double)n;
    a.sharpe_of_sharpe = (n >= 2 && a.std_oos_sharpe > 1e-9) ? a.mean_oos_sharpe / a.std_oos_sharpe : 0.0;
    a.return_autocorrelation = lag_one_autocorrelation(r);
    // One fold has a sample deviation of 0, so 1.0 is passed instead; otherwise the result would
    // be forced to 0.
    a.deflated_sharpe = deflated_sharpe(a.mean_oos_sharpe, n, n >= 2 ? a.std_oos_sharpe : 1.0);
    // The chance that a fold loses, from a normal fit to the fold returns.
    if (n == 1 || a.std_oos_return <= 1e-9) {
        a.probability_of_loss = 0.5;
    } else {
        // A mean of 0.01 and a deviation of 0.02 give Phi(-0.5), about 0.309.
        a.probability_of_loss = normal_cdf(-a.mean_oos_return / a.std_oos_return);
    }
    return a;
}

}  // namespace kelvo_walk_forward
