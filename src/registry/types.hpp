// Value types of the model registry: version numbers, life-cycle stages with their transition rule, the record of
// one registered version, and what the artifact storage reports. Plain values: copying a record copies everything.
#pragma once

#include "core/time/utc.hpp"
#include "registry/signature.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvo_registry {

// A model version "major.minor.patch". Equality only: versions keep registration order, never a sort order.
struct SemVer {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;

    // Three "."-separated unsigned decimals, each an optional "+" and digits (leading zeros allowed, at most
    // 4294967295); anything else is nullopt.
    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

enum class ModelStage { Staging, Production, Archived, RolledBack };

// "staging", "production", "archived", "rolled_back" (index files and Python dicts).
const char* stage_text(ModelStage s);
std::optional<ModelStage> stage_from_text(std::string_view text);
// "Staging", "Production", "Archived", "RolledBack" (error texts).
const char* stage_debug_name(ModelStage s);
// Staging -> Production | Archived; Production -> Archived | RolledBack; Archived -> Staging | Production;
// RolledBack -> nothing. A change to the same stage is always refused.
bool transition_allowed(ModelStage from, ModelStage to);

struct ModelMetadata {
    std::string description;
    std::unordered_map<std::string, nlohmann::ordered_json> hyperparameters;
    std::unordered_map<std::string, double> metrics;
    std::optional<std::string> dataset_hash;
    std::optional<std::string> git_commit;
    std::optional<double> training_duration_secs;
    kelvo_core::UtcTime created_at = kelvo_core::UtcTime::now();
    std::optional<std::string> author;
    std::unordered_map<std::string, std::string> tags;
};

struct ModelVersion {
    std::string name;
    SemVer version;
    ModelStage stage = ModelStage::Staging;
    ModelMetadata metadata;
    std::optional<ModelSignature> signature;
    std::string storage_uri;
    uint64_t artifact_size_bytes = 0;
    std::string artifact_hash;  // SHA-256, 64 lower-case hex digits
};

struct UploadResult {
    std::string storage_uri;
    uint64_t size_bytes = 0;
    std::string sha256;
};

struct StorageObject {
    std::string key;
    uint64_t size_bytes = 0;
    kelvo_core::UtcTime last_modified;
};

}  // namespace kelvo_registry
