/*
 * Gives policies neutral default probabilities, turns one answer and its confidence into
 * probabilities, and gathers one policy's prediction in a fixed call order.
 */
#include "ensemble/traits.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_ensemble {

ActionProbabilities Policy::action_probs(const Observation&) { return ActionProbabilities{}; }

ActionProbabilities answer_probabilities(const Action& answer, bool failed) {
    double c = answer.confidence;
    if (failed || std::isnan(c)) return ActionProbabilities{};
    // Buy at 0.6 gives (0.6, 0.2, 0.2); a confidence of 1.5 clamps to 1 and gives (1, 0, 0).
    c = std::clamp(c, 0.0, 1.0);
    double rest = (1.0 - c) / 2.0;
    ActionProbabilities p{rest, rest, rest};
    switch (answer.action_type) {
        case ActionType::Buy: p.buy = c; break;
        case ActionType::Sell: p.sell = c; break;
        case ActionType::Hold: p.hold = c; break;
    }
    return p;
}

ModelPrediction collect_prediction(Policy& policy, const Observation& obs) {
    ModelPrediction p;
    p.model_name = policy.name();
    p.model_type = policy.model_type();
    p.action = policy.predict(obs);
    p.confidence = p.action.confidence;
    p.probabilities = policy.action_probs(obs);
    return p;
}

}  // namespace kelvo_ensemble
