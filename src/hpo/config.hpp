// The search configuration document: the study, the search space, the objective and the run settings. Read once
// from JSON text by the lenient reader (unknown keys skipped at every level, tags by text or index, array forms for
// the document, the study and the run section); the sampler, pruner, seed, storage-opening and early-stopping
// settings are read and checked but not handed to the outside study.
#pragma once

#include "hpo/search_space.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_hpo {

enum class StudyDirection { Minimize, Maximize };
const char* direction_text(StudyDirection d);  // "minimize" / "maximize"

struct SamplerConfig {
    enum class Type { Tpe, Random, CmaEs, Grid };
    Type type = Type::Tpe;
    uint64_t n_startup_trials = 10;  // Tpe
    uint64_t n_warmup_steps = 0;     // Tpe
    std::optional<uint64_t> seed;
};

struct PrunerConfig {
    enum class Type { Median, Hyperband, SuccessiveHalving, NopPruner };
    Type type = Type::Median;
    uint64_t n_startup_trials = 5;   // Median
    uint64_t n_warmup_steps = 0;     // Median
    double reduction_factor = 3.0;   // Hyperband, SuccessiveHalving
    uint64_t min_resource = 1;       // SuccessiveHalving
};

struct StudyConfig {
    std::string study_name;
    StudyDirection direction = StudyDirection::Minimize;
    SamplerConfig sampler;
    PrunerConfig pruner;
    std::optional<std::string> storage;  // may hold credentials: never shown
    bool load_if_exists = false;
};

struct ObjectiveDef {
    enum class Type { Single, Multi };
    Type type = Type::Single;
    StudyDirection direction = StudyDirection::Minimize;  // Single
    std::vector<StudyDirection> directions;               // Multi (may be empty)

    // One direction for Single, the configured list for Multi.
    std::vector<StudyDirection> to_optuna_directions() const;
};

struct ObjectiveConfig {
    std::string resource_name = "episode_reward";
    std::optional<uint64_t> timeout_seconds;
    ObjectiveDef def;
};

struct HPORunConfig {
    uint64_t n_trials = 50;
    uint64_t n_jobs = 1;
    std::optional<uint64_t> timeout_seconds;
    bool early_stopping = false;
};

struct HPOConfig {
    StudyConfig study;
    SearchSpace search_space;
    ObjectiveConfig objective;
    HPORunConfig hpo{0, 0, std::nullopt, false};  // an absent section runs nothing
};

std::variant<HPOConfig, kelvo_core::json::ReadError> read_hpo_config(std::string_view json_text);

}  // namespace kelvo_hpo
