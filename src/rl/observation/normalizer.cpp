/*
 * Normalises a raw feature value against that feature's running statistics. `update_stats` keeps a
 * Welford mean and sum of squared deviations, a NaN-free min and max, and the first `kHeld`
 * values. `normalize` picks z-score, min-max, median/quartile spread, or pass-through for Noop.
 */
#include "rl/observation/normalizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo_rl {

RunningStats::RunningStats() { reset(); }

void RunningStats::reset() {
    values.clear();
    values.reserve(kHeld);
    mean = 0.0;
    m2 = 0.0;
    min = std::numeric_limits<double>::infinity();
    max = -std::numeric_limits<double>::infinity();
    count = 0;
}

namespace {

// Clamp in which comparisons with NaN are false, so NaN stays NaN.
double clamp(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

double zscore(const RunningStats& s, double x) {
    // Uses the sample standard deviation and needs two values. With mean 10, sd 2 and x 14 the
    // score is 2; scores clamp to ±5.
    if (s.count < 2) return 0.0;
    double sd = std::sqrt(s.m2 / double(s.count - 1));
    if (sd < 1e-8) return 0.0;
    return clamp((x - s.mean) / sd, -5.0, 5.0);
}

// With min 0, max 50 and x 20 the result is 0.4; a range under 1e-8 gives the midpoint.
double minmax(const RunningStats& s, double x) {
    double range = s.max - s.min;  // fresh statistics: -inf, hence 0.5
    if (range < 1e-8) return 0.5;
    return clamp((x - s.min) / range, 0.0, 1.0);
}

// Sorts a copy of the held values on every call. Values 1, 2, 3, 4 give median 2.5 and spread v[3]
// - v[1] = 2, so x = 5 maps to 1.25.
double robust(const RunningStats& s, double x) {
    if (s.values.empty()) return 0.0;
    std::vector<double> v = s.values;
    std::stable_sort(v.begin(), v.end(), [](double a, double b) { return a < b; });  // NaN ties with everything
    size_t n = v.size();
    double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    double spread = v[(3 * n) / 4] - v[n / 4];
    if (spread < 1e-8) return 0.0;
    return clamp((x - median) / spread, -5.0, 5.0);
}

}  // namespace

double normalize(NormalizerKind kind, const RunningStats& stats, double x) {
    switch (kind) {
        case NormalizerKind::ZScore: return zscore(stats, x);
        case NormalizerKind::MinMax: return minmax(stats, x);
        case NormalizerKind::Robust: return robust(stats, x);
        case NormalizerKind::Noop: break;
    }
    return x;
}

void update_stats(RunningStats& s, double x) {
    // A NaN input makes `mean` and `m2` NaN from then on, so later z-scores are NaN as well.
    s.count += 1;
    double delta = x - s.mean;
    s.mean += delta / double(s.count);
    s.m2 += delta * (x - s.mean);
    if (!std::isnan(x)) {
        if (x < s.min) s.min = x;
        if (x > s.max) s.max = x;
    }
    // Only the earliest values are held, so the robust normaliser never sees later ones.
    if (s.values.size() < RunningStats::kHeld) s.values.push_back(x);
}

}  // namespace kelvo_rl
