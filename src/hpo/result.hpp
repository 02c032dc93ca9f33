// The outcome of one search run: the best trial (one objective) or the Pareto front (two or more), every trial read
// back from the study, and the milliseconds the study's run took.
#pragma once

#include "hpo/config.hpp"
#include "hpo/pareto.hpp"
#include "hpo/trial.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo_hpo {

struct HPOResult {
    StudyConfig study;
    std::optional<TrialResult> best_trial;
    std::vector<TrialResult> all_trials;
    std::optional<ParetoFront> pareto_front;
    std::unordered_map<std::string, double> param_importances;  // always empty
    uint64_t elapsed_ms = 0;
};

// The best complete trial under `direction`: a later trial replaces the best unless its first value is strictly
// worse (ties and NaN comparisons go to the later trial; no values count as the worst).
std::optional<TrialResult> best_trial(const std::vector<TrialResult>& trials, StudyDirection direction);

}  // namespace kelvo_hpo
