// Kernel SHAP: attributes a model's first output at one observation to its M features by a weighted linear regression
// over feature coalitions, an absent feature taking its mean over the background rows.
// - At most 2^M <= n_samples: every coalition once (all-absent, all-present, then 1 .. 2^M - 2 in order).
// - Otherwise: all-absent, all-present, then up to n_samples coalitions drawn without replacement by a partial
//   Fisher-Yates shuffle of the virtual table 0 .. 2^M - 1 taken from the top (draws 0 and 2^M - 1 are skipped,
//   not replaced); time and memory O(n_samples), never O(2^M). The generator restarts from one fixed seed on every
//   call, so results are reproducible. No correction for sampling is applied.
// - The model is called exactly once per coalition. The all-absent and all-present coalitions are held exactly:
//   the base value is f(background means) and the attributions sum to f(x) - f(background means). The other
//   coalitions enter a weighted regression with their kernel weights scaled to sum to one and a 1e-11 ridge on
//   the diagonal (negligible against those weights: with every coalition enumerated the attributions are the exact
//   Shapley values to ~1e-11). A singular system gives all-zero attributions with one DEBUG event (target
//   kelvo_explain::shap); with no log sink installed nobody sees it.
// Memory per call: O(n_samples + M^2). M is at most 63 (coalition numbers are 64-bit).
#pragma once

#include "explain/error.hpp"
#include "explain/traits.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace kelvo_explain::shap {

inline constexpr const char* kLogTarget = "kelvo_explain::shap";
inline constexpr size_t kMaxFeatures = 63;

class KernelSHAP {
public:
    // Refuses an empty background, a first row without values, rows of differing lengths and more than 63 features.
    static std::variant<KernelSHAP, error::ExplainabilityError> try_new(
        std::unique_ptr<traits::ModelPredictor> model, std::vector<std::vector<double>> background,
        uint64_t n_samples);
    // No validation: at least one row, rows of equal length.
    KernelSHAP(std::unique_ptr<traits::ModelPredictor> model, std::vector<std::vector<double>> background,
               uint64_t n_samples);

    // M attributions in feature order, or FeatureMismatch (before any model call).
    std::variant<std::vector<double>, error::ExplainabilityError> try_compute_shap(
        const std::vector<double>& observation) const;

    size_t feature_count() const { return means_.size(); }
    const std::vector<double>& background_means() const { return means_; }
    uint64_t n_samples() const { return n_samples_; }
    // The explained model (a binding reaches the caller's objects it holds through it).
    traits::ModelPredictor& model() const { return *model_; }

private:
    std::unique_ptr<traits::ModelPredictor> model_;
    std::vector<std::vector<double>> background_;
    std::vector<double> means_;
    uint64_t n_samples_;
};

// The coalitions of one computation for M features and a budget, in call order (M <= 63). `visit` receives each
// coalition number; bit j set means feature j is present.
void for_each_coalition(size_t m, uint64_t n_samples, const std::function<void(uint64_t)>& visit);

// The kernel weight of a coalition with k of M features present.
double kernel_weight(size_t k, size_t m);

// Gaussian elimination with partial pivoting (first of equal magnitudes wins); all zeros, with a DEBUG event, when
// a pivot's magnitude is below 1e-12. `a` is p x p (row-major rows), `b` has p entries.
std::vector<double> solve_linear_system(std::vector<std::vector<double>> a, std::vector<double> b);

}  // namespace kelvo_explain::shap
