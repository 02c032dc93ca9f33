// The three voting strategies. Each takes symbol and quantity of the combined action from the first prediction and
// returns the neutral action for an empty list.
//  - hard vote: majority of action types, ties broken Hold before Sell before Buy; confidence = winner's count / n.
//  - soft vote: mean probabilities; Buy wins every tie it is in, Sell a tie with Hold, any NaN falls through to Hold.
//  - weighted vote: weighted probability sums (not normalised), decided like the soft vote; neutral when the number
//    of predictions differs from the number of weights.
#pragma once

#include "ensemble/traits.hpp"

#include <vector>

namespace kelvo_ensemble {

class HardVoteStrategy final : public VotingStrategy {
public:
    Action combine(const std::vector<ModelPrediction>& predictions) const override;
    const char* name() const override { return "hard_vote"; }
    std::unique_ptr<VotingStrategy> clone() const override { return std::make_unique<HardVoteStrategy>(); }
};

class SoftVoteStrategy final : public VotingStrategy {
public:
    Action combine(const std::vector<ModelPrediction>& predictions) const override;
    const char* name() const override { return "soft_vote"; }
    std::unique_ptr<VotingStrategy> clone() const override { return std::make_unique<SoftVoteStrategy>(); }
};

class WeightedVoteStrategy final : public VotingStrategy {
public:
    explicit WeightedVoteStrategy(std::vector<double> weights) : weights_(std::move(weights)) {}
    // n weights of 1/n.
    static WeightedVoteStrategy uniform(size_t n);

    Action combine(const std::vector<ModelPrediction>& predictions) const override;
    const char* name() const override { return "weighted_vote"; }
    std::unique_ptr<VotingStrategy> clone() const override { return std::make_unique<WeightedVoteStrategy>(*this); }
    const std::vector<double>& weights() const { return weights_; }

private:
    std::vector<double> weights_;
};

// The soft and weighted votes' decision chain over (buy, sell, hold), and the NaN-ignoring maximum.
ActionType decide_by_chain(double buy, double sell, double hold);
double max_ignoring_nan(double a, double b, double c);

}  // namespace kelvo_ensemble
