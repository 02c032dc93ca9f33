// The voting ensemble: registered policies, bookkeeping weights, a history of every decision and one strategy.
// The weights are reported and replaced but no decision uses them (a weighted vote has its own). The history keeps
// every decision with its predictions for the manager's whole life; it is never trimmed.
#pragma once

#include "ensemble/traits.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace kelvo_ensemble {

class EnsembleManager {
public:
    explicit EnsembleManager(std::unique_ptr<VotingStrategy> strategy) : strategy_(std::move(strategy)) {}

    // Appends the policy; every weight becomes 1/n.
    void register_model(std::unique_ptr<Policy> policy);
    // Replaces the weights when their number equals the number of models; otherwise leaves them and returns false.
    bool set_weights(std::vector<double> weights);
    // One entry per model paired with its weight, all stamped with `now_seconds`.
    std::vector<ModelWeight> get_weights(uint64_t now_seconds) const;
    const std::vector<double>& weights() const { return weights_; }

    // Collects every model's prediction, combines them, and records the decision with `timestamp`.
    Action predict(const Observation& obs, uint64_t timestamp);
    // Share of answers (models after the first) whose action type differs from the first model's.
    double compute_diversity(const std::vector<Observation>& observations) const;

    size_t model_count() const { return models_.size(); }
    const std::vector<std::unique_ptr<Policy>>& models() const { return models_; }
    size_t history_len() const { return history_.size(); }
    const std::vector<HistoryRecord>& history() const { return history_; }
    const VotingStrategy& strategy() const { return *strategy_; }

private:
    std::vector<std::unique_ptr<Policy>> models_;
    std::vector<double> weights_;
    std::vector<HistoryRecord> history_;
    std::unique_ptr<VotingStrategy> strategy_;
};

}  // namespace kelvo_ensemble
