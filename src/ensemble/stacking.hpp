// Stacking: a linear layer with a softmax (the meta-model) maps the base models' probabilities and confidences and a
// sample of the observation's own values to buy/sell/hold probabilities; the ensemble then decides strictly (any tie
// for the largest probability is Hold). The meta-model is never trained here: it is zero or loaded as given.
#pragma once

#include "ensemble/traits.hpp"

#include <memory>
#include <vector>

namespace kelvo_ensemble {

class MetaModel {
public:
    // `n_actions` rows of `n_features` zeros and `n_actions` zero biases.
    MetaModel(size_t n_features, size_t n_actions);
    // Taken as given: row lengths need not match each other, the bias or the features.
    MetaModel(std::vector<std::vector<double>> weights, std::vector<double> bias);

    // logits = bias + rows · x (rows beyond the bias have no output and are ignored), then a max-subtracted softmax.
    // Returns the first three outputs (1/3 for each missing one).
    ActionProbabilities predict(const std::vector<double>& features) const;

    const std::vector<std::vector<double>>& weights() const { return weights_; }
    const std::vector<double>& bias() const { return bias_; }

private:
    std::vector<std::vector<double>> weights_;
    std::vector<double> bias_;
};

// The most observation values a stacking feature list carries.
inline constexpr size_t kMaxObservationFeatures = 32;

class StackingEnsemble final : public Ensemble {
public:
    StackingEnsemble(std::vector<std::unique_ptr<Policy>> base_models, MetaModel meta_model)
        : base_models_(std::move(base_models)), meta_model_(std::move(meta_model)) {}

    Action predict(const Observation& obs) override;
    size_t base_model_count() const { return base_models_.size(); }
    const std::vector<std::unique_ptr<Policy>>& base_models() const { return base_models_; }
    const MetaModel& meta_model() const { return meta_model_; }

private:
    std::vector<std::unique_ptr<Policy>> base_models_;
    MetaModel meta_model_;
};

// The meta-model's input: every prediction's buy, sell, hold; then every confidence; then up to 32 values sampled
// at a fixed step from market features, technical indicators and time features joined in that order.
std::vector<double> stacking_features(const std::vector<ModelPrediction>& predictions, const Observation& obs);

}  // namespace kelvo_ensemble
