#include "risk/checks/var.hpp"

#include "core/types/num.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvo_risk::checks {

double calculate_var_in_place(std::span<double> scratch, double confidence) {
    const size_t n = scratch.size();
    if (n == 0) return 0.0;
    size_t index = (size_t)std::min<uint64_t>(kelvo_core::saturating_u64((1.0 - confidence) * (double)n), n - 1);
    // A total order: numbers ascending, NaN after all of them.
    auto less = [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
    // Only the value at `index` is needed, and equal keys give equal results (−0.0 and 0.0 both yield 0.0 below),
    // so selecting it gives what a stable sort of the whole copy would, in linear time (bench/risk_check.py, metrics).
    std::nth_element(scratch.begin(), scratch.begin() + (ptrdiff_t)index, scratch.end(), less);
    double loss = -scratch[index];
    return loss > 0.0 ? loss : 0.0;
}

double calculate_var(std::span<const double> sample, double confidence) {
    std::vector<double> copy(sample.begin(), sample.end());
    return calculate_var_in_place(copy, confidence);
}

}  // namespace kelvo_risk::checks
