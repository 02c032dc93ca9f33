// One trial of the outside study: its number, sampled parameters (JSON values by name, kept in name order), its
// objective values, state and duration.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvo_hpo {

enum class TrialState { Running, Complete, Pruned, Failed };
// "running", "complete", "pruned", "fail".
const char* state_text(TrialState s);

using Params = std::map<std::string, nlohmann::ordered_json>;  // byte-wise name order

struct TrialResult {
    int32_t trial_id = 0;
    Params params;
    std::vector<double> values;
    TrialState state = TrialState::Complete;
    uint64_t duration_ms = 0;
    std::vector<std::pair<uint64_t, double>> intermediate_values;
};

inline const char* state_text(TrialState s) {
    switch (s) {
        case TrialState::Running: return "running";
        case TrialState::Complete: return "complete";
        case TrialState::Pruned: return "pruned";
        case TrialState::Failed: return "fail";
    }
    return "fail";
}

}  // namespace kelvo_hpo
