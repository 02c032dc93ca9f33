// The ensemble's three interfaces: a model that decides (`Policy`), a way of combining predictions
// (`VotingStrategy`) and a whole ensemble (`Ensemble`). None reports errors: a policy absorbs its own failures and
// answers the neutral action, a combiner returns the neutral action when its input does not fit.
#pragma once

#include "ensemble/types.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelvo_ensemble {

class Policy {
public:
    virtual ~Policy() = default;
    virtual Action predict(const Observation& obs) = 0;
    virtual const std::string& name() const = 0;
    virtual ModelType model_type() const = 0;
    // Default: 1/3 for each action, whatever the observation.
    virtual ActionProbabilities action_probs(const Observation& obs);
};

class VotingStrategy {
public:
    virtual ~VotingStrategy() = default;
    virtual Action combine(const std::vector<ModelPrediction>& predictions) const = 0;
    virtual const char* name() const = 0;
    // An owned copy of the same kind and state.
    virtual std::unique_ptr<VotingStrategy> clone() const = 0;
};

class Ensemble {
public:
    virtual ~Ensemble() = default;
    virtual Action predict(const Observation& obs) = 0;
};

// The probabilities that follow one answer of a model: the answered action gets c = its confidence clamped to
// [0, 1], the two others (1 - c) / 2 each; a NaN confidence, or a failed call (`failed`), gives 1/3 each.
ActionProbabilities answer_probabilities(const Action& answer, bool failed);

// One policy's prediction for one observation. The policy is asked in the order name, model type, predict, action
// probabilities, so a model is consulted exactly once for its action.
ModelPrediction collect_prediction(Policy& policy, const Observation& obs);

}  // namespace kelvo_ensemble
