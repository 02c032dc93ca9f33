// The model registry: numbers each named model's versions 1.0.0, 1.0.1, ..., stores each artifact through a storage
// backend, moves versions between stages under the transition rule, and rewrites the model's index file
// "{persist_dir}/{name}/registry.json" after every change.
// The first time a registry object meets a name it loads that name's index, if one exists, and checks every listed
// artifact's size and SHA-256, so a registry made later (or by another process) continues where the last one stopped.
// A storage key that already exists is skipped, never replaced. Safe to share between threads.
#pragma once

#include "registry/error.hpp"
#include "registry/storage/storage.hpp"
#include "registry/types.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvo_registry {

class ModelRegistry {
public:
    // The index directory is the storage's base directory for a LocalStorage, "./registry" otherwise.
    explicit ModelRegistry(std::shared_ptr<StorageBackend> storage);
    ModelRegistry(std::shared_ptr<StorageBackend> storage, std::string persist_dir);

    const std::string& persist_dir() const { return persist_dir_; }

    // The next number of `name` (1.0.0 first); numbers are never given back.
    SemVer next_version(const std::string& name);

    Result<ModelVersion> register_model(const std::string& name, const std::string& artifact_path,
                                        ModelMetadata metadata, std::optional<ModelSignature> signature);
    Result<ModelVersion> get_production(const std::string& name);
    Result<ModelVersion> transition_stage(const std::string& name, const SemVer& version, ModelStage target);
    Result<ModelVersion> promote_to_production(const std::string& name, const SemVer& version) {
        return transition_stage(name, version, ModelStage::Production);
    }
    // Names with at least one version, in no defined order.
    std::vector<std::string> list_models() const;
    // Writes the model's index file (nothing when it has no versions).
    Status persist_index(const std::string& name);

private:
    // Refuses names that would leave their directory, then loads the name's index on first use.
    Status prepare(const std::string& name);
    Status load_index(const std::string& name);

    std::string persist_dir_;
    std::shared_ptr<StorageBackend> storage_;

    mutable std::shared_mutex models_mu_;
    std::unordered_map<std::string, std::vector<ModelVersion>> models_;

    std::mutex counters_mu_;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<uint64_t>>> version_counters_;

    std::mutex load_mu_;
    std::unordered_set<std::string> loaded_;
};

}  // namespace kelvo_registry
