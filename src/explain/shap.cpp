/*
 * Computes Kernel SHAP attributions. try_new checks the background before building an explainer,
 * and the constructor precomputes each feature's background mean. try_compute_shap gets its
 * coalitions from for_each_coalition and calls the model once for each, with absent features set
 * to their means. It accumulates kernel-weighted normal equations, adds one efficiency constraint
 * and hands the system to solve_linear_system. No state is carried between calls: each call starts
 * a new generator from kSeed.
 */
#include "explain/shap.hpp"

#include "core/log/log.hpp"
#include "explain/chacha.hpp"

#include <bit>
#include <cmath>
#include <unordered_map>

namespace kelvo_explain::shap {

namespace {

// The sampler's seed: one constant for every call of every explainer.
constexpr std::array<uint8_t, 32> kSeed = {
    0x4b, 0x65, 0x72, 0x6e, 0x65, 0x6c, 0x53, 0x48, 0x41, 0x50, 0x2d, 0x63, 0x6f, 0x61, 0x6c, 0x69,
    0x74, 0x69, 0x6f, 0x6e, 0x2d, 0x73, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x72, 0x2d, 0x76, 0x31, 0x00,
};

// Against weights that sum to one.
constexpr double kRidge = 1e-11;
// kernel_weight returns this for k == 0 or k == M and for a zero binomial. try_compute_shap never
// weights the all-absent or all-present coalition; it takes those two as exact values instead.
constexpr double kEdgeWeight = 1e6;

error::ExplainabilityError shap_failed(std::string detail) {
    return error::ExplainabilityError::with_text(error::ExplainabilityError::Kind::SHAPComputationFailed,
                                                 std::move(detail));
}

}  // namespace

std::variant<KernelSHAP, error::ExplainabilityError> KernelSHAP::try_new(
    std::unique_ptr<traits::ModelPredictor> model, std::vector<std::vector<double>> background, uint64_t n_samples) {
    // The checks run in this order, so an empty background is reported before any length problem;
    // every row's length is compared with the first row's.
    if (background.empty()) return shap_failed("background dataset is empty");
    size_t m = background.front().size();
    if (m == 0) return shap_failed("background has zero features");
    for (const auto& row : background)
        if (row.size() != m) return shap_failed("inconsistent background feature dimensions");
    if (m > kMaxFeatures)
        return shap_failed("too many features: " + std::to_string(m) + " (at most " + std::to_string(kMaxFeatures) +
                           ")");
    return KernelSHAP(std::move(model), std::move(background), n_samples);
}

KernelSHAP::KernelSHAP(std::unique_ptr<traits::ModelPredictor> model, std::vector<std::vector<double>> background,
                       uint64_t n_samples)
    : model_(std::move(model)), background_(std::move(background)), n_samples_(std::max<uint64_t>(n_samples, 2)) {
    // A background passed straight to the constructor may be empty; then means_ stays empty and
    // the division loop below does nothing.
    size_t m = background_.empty() ? 0 : background_.front().size();
    means_.assign(m, 0.0);
    for (const auto& row : background_)
        for (size_t j = 0; j < m; ++j) means_[j] += row[j];
    double n = (double)background_.size();
    for (double& v : means_) v /= n;
}

void for_each_coalition(size_t m, uint64_t n_samples, const std::function<void(uint64_t)>& visit) {
    // all is 2^M - 1, the coalition with every feature present; for example M = 3 gives 7.
    const uint64_t all = m == 0 ? 0 : (m >= 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1);  // T - 1
    // These two are always visited first, and try_compute_shap relies on that order.
    visit(0);
    visit(all);
    // For example, with M = 3 and all = 7, a budget of 8 or more enumerates 1..6, while a budget
    // of 4 falls through to sampling.
    if (m < 64 && all < n_samples) {  // T = all + 1 <= n_samples: enumerate
        for (uint64_t c = 1; c + 1 <= all; ++c) visit(c);
        return;
    }
    // Partial Fisher-Yates over P[i] = i, i = T-1 downwards: only the entries moved so far are stored.
    ChaCha12 rng(kSeed);
    std::unordered_map<uint64_t, uint64_t> moved;
    moved.reserve((size_t)std::min<uint64_t>(n_samples, 1u << 20) * 2);
    auto at = [&](uint64_t i) {
        auto it = moved.find(i);
        return it == moved.end() ? i : it->second;
    };
    uint64_t i = all;
    // Each step swaps P[i] with some P[j], j in 0..i, and emits the new P[i], so no coalition is
    // emitted twice. With M = 3 and a budget of 4, i runs 7, 6, 5, 4.
    for (uint64_t taken = 0; taken < n_samples && i >= 1; ++taken, --i) {
        uint64_t j = rng.below(i + 1);  // i + 1 <= T, no overflow for M <= 63
        uint64_t pi = at(i), pj = at(j);
        moved[j] = pi;
        moved[i] = pj;
        uint64_t c = pj;  // P[i] after the swap
        // A drawn 0 or 2^M - 1 still uses up a draw but is not visited a second time.
        if (c != 0 && c != all) visit(c);
    }
}

// Returns (M-1) / (C(M,k) k (M-k)), building the binomial from min(k, M-k) factors. For k = 2, M =
// 4: c = 4*3/2 = 6, and the weight is 3 / (2*6*2) = 0.125.
double kernel_weight(size_t k, size_t m) {
    if (k == 0 || k == m) return kEdgeWeight;
    double M = (double)m;
    double c = 1.0;
    size_t lim = std::min(k, m - k);
    for (size_t i = 1; i <= lim; ++i) c *= ((M - (double)i + 1.0) / (double)i);
    if (c == 0.0) return kEdgeWeight;
    return (M - 1.0) / ((M - (double)k) * (c * (double)k));
}

std::vector<double> solve_linear_system(std::vector<std::vector<double>> a, std::vector<double> b) {
    size_t p = b.size();
    // Augmented rows [A | b].
    for (size_t r = 0; r < p; ++r) a[r].push_back(b[r]);
    for (size_t k = 0; k < p; ++k) {
        size_t best = k;
        for (size_t r = k + 1; r < p; ++r)
            if (std::fabs(a[r][k]) > std::fabs(a[best][k])) best = r;
        std::swap(a[k], a[best]);
        double pivot = a[k][k];
        // The pivot is tested after row swapping, so it is the largest magnitude left in column k;
        // one small pivot abandons the whole solve.
        if (std::fabs(pivot) < 1e-12) {
            kelvo_core::log::event(kelvo_core::log::Level::Debug, kLogTarget, "矩阵奇异，使用 fallback");
            return std::vector<double>(p, 0.0);
        }
        const std::vector<double> pivot_row = a[k];
        // Elimination runs through column p, so the right-hand side stays in step with A.
        for (size_t r = k + 1; r < p; ++r) {
            double factor = a[r][k] / pivot;
            for (size_t c = k; c <= p; ++c) a[r][c] -= factor * pivot_row[c];
        }
    }
    std::vector<double> x(p, 0.0);
    // Back substitution from row p-1 down to 0; the test-then-decrement form stops without
    // unsigned wraparound.
    for (size_t i = p; i-- > 0;) {
        double s = a[i][p];
        for (size_t j = i + 1; j < p; ++j) s = s - a[i][j] * x[j];
        x[i] = s / a[i][i];
    }
    return x;
}

std::variant<std::vector<double>, error::ExplainabilityError> KernelSHAP::try_compute_shap(
    const std::vector<double>& observation) const {
    const size_t m = means_.size();
    // Size is checked before any model call; a zero-feature explainer returns an empty list
    // without calling the model.
    if (observation.size() != m) return error::ExplainabilityError::feature_mismatch(m, observation.size());
    if (m == 0) return std::vector<double>{};
    // Unknowns: the M attributions and one multiplier for the efficiency equation (row M).
    const size_t p = m + 1;
    // Bordered system: the top-left M x M block and b[0..M-1] take the normal equations, row and
    // column M hold the constraint's ones, and a[M][M] stays zero.
    std::vector<std::vector<double>> a(p, std::vector<double>(p, 0.0));
    std::vector<double> b(p, 0.0);
    std::vector<double> x(m);
    std::vector<double> z(m);
    double y_absent = 0.0, y_present = 0.0, weight_sum = 0.0;
    size_t seen = 0;
    for_each_coalition(m, n_samples_, [&](uint64_t c) {
        size_t k = (size_t)std::popcount(c);
        for (size_t j = 0; j < m; ++j) {
            bool present = (c >> j) & 1u;
            x[j] = present ? observation[j] : means_[j];
            z[j] = present ? 1.0 : 0.0;
        }
        std::vector<double> out = model_->predict(x);
        // An empty model output counts as a prediction of 0.
        double y = out.empty() ? 0.0 : out.front();
        // The first two coalitions are the all-absent and all-present ones: they fix the base value and the total.
        if (seen++ < 2) {
            (k == 0 ? y_absent : y_present) = y;
            return;
        }
        double w = kernel_weight(k, m);
        weight_sum += w;
        double target = y - y_absent;
        // Only rows of present features accumulate, each gaining w*z and w*(y - base), which
        // builds Z^T W Z and Z^T W (y - base).
        for (size_t r = 0; r < m; ++r) {
            if (z[r] == 0.0) continue;
            b[r] += w * target;
            for (size_t col = 0; col < m; ++col) a[r][col] += w * z[col];
        }
    });
    // Normalised weights, so the ridge stays negligible against them whatever M (raw kernel weights reach 1e-12 at
    // 40 features); the efficiency equation sum(phi) = f(x) - f(background) is held exactly, not by a large weight.
    const double scale = weight_sum > 0.0 ? 1.0 / weight_sum : 1.0;
    for (size_t r = 0; r < m; ++r) {
        for (size_t col = 0; col < m; ++col) a[r][col] *= scale;
        b[r] *= scale;
        // The ridge is added after scaling, so its size relative to the weights does not depend on
        // M.
        a[r][r] += kRidge;
        a[r][m] = 1.0;
        a[m][r] = 1.0;
    }
    b[m] = y_present - y_absent;
    // Example with M = 1: only the two fixed coalitions are visited and weight_sum is 0. The
    // system [[1e-11, 1], [1, 0]] pivots on row 1 and gives phi_0 = f(x) - f(means).
    std::vector<double> solution = solve_linear_system(std::move(a), std::move(b));
    // Drops the multiplier, leaving the M attributions in feature order.
    solution.pop_back();
    return solution;
}

}  // namespace kelvo_explain::shap
