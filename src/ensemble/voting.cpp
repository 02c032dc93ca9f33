/*
 * Combines a list of model predictions into one action. The hard vote counts action types; the
 * soft and weighted votes sum probabilities and share decide_by_chain for the choice and
 * max_ignoring_nan for the confidence. with_first fills in symbol and quantity.
 */
#include "ensemble/voting.hpp"

#include <cmath>

namespace kelvo_ensemble {

namespace {

// This needs a non-empty list; every caller returns earlier on an empty one.
Action with_first(const std::vector<ModelPrediction>& p, ActionType t, double confidence) {
    Action a;
    a.action_type = t;
    a.symbol = p.front().action.symbol;
    a.quantity = p.front().action.quantity;
    a.confidence = confidence;
    return a;
}

}  // namespace

// (0.4, 0.4, 0.2) gives Buy and (0.2, 0.4, 0.4) gives Sell; a NaN buy fails both of the first two
// checks and gives Hold.
ActionType decide_by_chain(double buy, double sell, double hold) {
    if (buy >= sell && buy >= hold) return ActionType::Buy;
    if (sell >= hold && sell >= buy) return ActionType::Sell;
    return ActionType::Hold;
}

// std::fmax returns the other argument when one is NaN, so only three NaNs give NaN.
double max_ignoring_nan(double a, double b, double c) { return std::fmax(std::fmax(a, b), c); }

Action HardVoteStrategy::combine(const std::vector<ModelPrediction>& predictions) const {
    if (predictions.empty()) return Action::neutral();
    size_t counts[kActionTypeCount] = {};
    for (const auto& p : predictions) ++counts[(int)p.action.action_type];
    // Larger count first; among equal counts the larger action-type value (Hold, then Sell, then Buy).
    int best = kActionTypeCount - 1;
    // With counts Buy 2, Sell 2, Hold 1, best starts at Hold and Sell replaces it. Buy only ties
    // and does not replace Sell, so Sell wins with confidence 0.4.
    for (int t = kActionTypeCount - 2; t >= 0; --t)
        if (counts[t] > counts[best]) best = t;
    return with_first(predictions, (ActionType)best, (double)counts[best] / (double)predictions.size());
}

Action SoftVoteStrategy::combine(const std::vector<ModelPrediction>& predictions) const {
    if (predictions.empty()) return Action::neutral();
    double buy = 0.0, sell = 0.0, hold = 0.0;
    for (const auto& p : predictions) {
        buy += p.probabilities.buy;
        sell += p.probabilities.sell;
        hold += p.probabilities.hold;
    }
    double n = (double)predictions.size();
    buy /= n;
    sell /= n;
    hold /= n;
    return with_first(predictions, decide_by_chain(buy, sell, hold), max_ignoring_nan(buy, sell, hold));
}

WeightedVoteStrategy WeightedVoteStrategy::uniform(size_t n) {
    return WeightedVoteStrategy(std::vector<double>(n, 1.0 / (double)n));
}

Action WeightedVoteStrategy::combine(const std::vector<ModelPrediction>& predictions) const {
    // A length mismatch gives the neutral action, not an error.
    if (predictions.empty() || predictions.size() != weights_.size()) return Action::neutral();
    double buy = 0.0, sell = 0.0, hold = 0.0;
    for (size_t i = 0; i < predictions.size(); ++i) {
        buy += weights_[i] * predictions[i].probabilities.buy;
        sell += weights_[i] * predictions[i].probabilities.sell;
        hold += weights_[i] * predictions[i].probabilities.hold;
    }
    return with_first(predictions, decide_by_chain(buy, sell, hold), max_ignoring_nan(buy, sell, hold));
}

}  // namespace kelvo_ensemble
