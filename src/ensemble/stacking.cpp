/*
 * Runs the stacking path. Each base model is asked once, in order, through collect_prediction.
 * stacking_features flattens the predictions and a sample of the observation into one vector, and
 * MetaModel::predict turns it into probabilities, from which StackingEnsemble::predict picks the
 * strict winner. Symbol and quantity come from the first base model's action.
 */
#include "ensemble/stacking.hpp"

#include "ensemble/voting.hpp"

#include <cmath>
#include <limits>

namespace kelvo_ensemble {

MetaModel::MetaModel(size_t n_features, size_t n_actions)
    : weights_(n_actions, std::vector<double>(n_features, 0.0)), bias_(n_actions, 0.0) {}

MetaModel::MetaModel(std::vector<std::vector<double>> weights, std::vector<double> bias)
    : weights_(std::move(weights)), bias_(std::move(bias)) {}

// With MetaModel(n, 3) every logit is 0, each output is 1/3, and the ensemble answers Hold. With
// two bias entries, logits [0, 0] give buy 0.5, sell 0.5 and hold kOneThird, so the outputs need
// not sum to 1.
ActionProbabilities MetaModel::predict(const std::vector<double>& x) const {
    std::vector<double> logits = bias_;
    if (!x.empty() && !weights_.empty()) {
        // A row without a bias entry has no output to add to: it is ignored.
        size_t rows = std::min(weights_.size(), logits.size());
        for (size_t i = 0; i < rows; ++i) {
            const auto& row = weights_[i];
            size_t n = std::min(row.size(), x.size());
            for (size_t j = 0; j < n; ++j) logits[i] += x[j] * row[j];
        }
    }
    if (logits.empty()) return ActionProbabilities{};
    // Subtracting the largest logit keeps exp from overflowing: [1000, 0, 0] becomes [0, -1000,
    // -1000], so buy is 1 and the others 0.
    double m = -std::numeric_limits<double>::infinity();
    for (double l : logits)
        if (l > m) m = l;  // a NaN never compares greater: skipped
    double s = 0.0;
    for (double& l : logits) {
        l = std::exp(l - m);
        s += l;
    }
    ActionProbabilities p;
    p.buy = logits[0] / s;
    p.sell = logits.size() >= 2 ? logits[1] / s : kOneThird;
    p.hold = logits.size() >= 3 ? logits[2] / s : kOneThird;
    return p;
}

std::vector<double> stacking_features(const std::vector<ModelPrediction>& predictions, const Observation& obs) {
    std::vector<double> f;
    size_t total = obs.market_features.size() + obs.technical_indicators.size() + obs.time_features.size();
    f.reserve(4 * predictions.size() + std::min(total, kMaxObservationFeatures));
    for (const auto& p : predictions) {
        f.push_back(p.probabilities.buy);
        f.push_back(p.probabilities.sell);
        f.push_back(p.probabilities.hold);
    }
    for (const auto& p : predictions) f.push_back(p.confidence);
    if (total == 0) return f;
    // A total of 100 gives step 3 and indices 0, 3, ..., 93, which is thirty-two values; a total
    // of 20 gives step 1 and all twenty values.
    size_t step = std::max<size_t>(total / kMaxObservationFeatures, 1);
    auto value_at = [&](size_t i) {
        if (i < obs.market_features.size()) return obs.market_features[i];
        i -= obs.market_features.size();
        if (i < obs.technical_indicators.size()) return obs.technical_indicators[i];
        return obs.time_features[i - obs.technical_indicators.size()];
    };
    for (size_t i = 0, taken = 0; i < total && taken < kMaxObservationFeatures; i += step, ++taken)
        f.push_back(value_at(i));
    return f;
}

Action StackingEnsemble::predict(const Observation& obs) {
    // Returning here keeps predictions.front() valid below.
    if (base_models_.empty()) return Action::neutral();
    std::vector<ModelPrediction> predictions;
    predictions.reserve(base_models_.size());
    for (auto& m : base_models_) predictions.push_back(collect_prediction(*m, obs));
    ActionProbabilities p = meta_model_.predict(stacking_features(predictions, obs));
    Action a;
    // NaN probabilities fail every comparison and also end in Hold.
    if (p.buy > p.sell && p.buy > p.hold)
        a.action_type = ActionType::Buy;
    else if (p.sell > p.hold && p.sell > p.buy)
        a.action_type = ActionType::Sell;
    else
        a.action_type = ActionType::Hold;
    a.symbol = predictions.front().action.symbol;
    a.quantity = predictions.front().action.quantity;
    a.confidence = max_ignoring_nan(p.buy, p.sell, p.hold);
    return a;
}

}  // namespace kelvo_ensemble
