/*
 * Runs each registered policy on an observation, hands their predictions to the strategy and
 * records the result. It also reports the weights and measures how often models disagree with the
 * first one.
 */
#include "ensemble/manager.hpp"

namespace kelvo_ensemble {

void EnsembleManager::register_model(std::unique_ptr<Policy> policy) {
    models_.push_back(std::move(policy));
    // Discards any weights set earlier: registering a third model makes every weight 1/3, whatever
    // set_weights stored before.
    weights_.assign(models_.size(), 1.0 / (double)models_.size());
}

bool EnsembleManager::set_weights(std::vector<double> weights) {
    if (weights.size() != models_.size()) return false;
    weights_ = std::move(weights);
    return true;
}

std::vector<ModelWeight> EnsembleManager::get_weights(uint64_t now_seconds) const {
    std::vector<ModelWeight> out;
    // register_model and set_weights both keep the two sizes equal, so n is normally the model
    // count.
    size_t n = std::min(models_.size(), weights_.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(ModelWeight{models_[i]->name(), weights_[i], now_seconds});
    return out;
}

Action EnsembleManager::predict(const Observation& obs, uint64_t timestamp) {
    std::vector<ModelPrediction> predictions;
    predictions.reserve(models_.size());
    for (auto& m : models_) predictions.push_back(collect_prediction(*m, obs));
    // The strategy sees the predictions before they are moved into the history record.
    Action combined = strategy_->combine(predictions);
    history_.push_back(HistoryRecord{combined, std::move(predictions), timestamp});
    return combined;
}

double EnsembleManager::compute_diversity(const std::vector<Observation>& observations) const {
    if (observations.empty() || models_.size() < 2) return 0.0;
    size_t differing = 0;
    for (const auto& obs : observations) {
        ActionType first = models_[0]->predict(obs).action_type;
        for (size_t i = 1; i < models_.size(); ++i)
            if (models_[i]->predict(obs).action_type != first) ++differing;
    }
    // Divides the disagreements by every comparison made. Example: 3 models and 2 observations
    // give 2 × 2 = 4 comparisons; one differing answer gives 1/4 = 0.25.
    return (double)differing / ((double)observations.size() * (double)(models_.size() - 1));
}

}  // namespace kelvo_ensemble
