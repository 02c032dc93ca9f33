// The model registry: numbers each named model's versions 1.0.0, 1.0.1, ..., stores each artifact through a storage
// backend, moves versions between stages under the transition rule, and rewrites the model's index file
// "{persist_dir}/{name}/registry.json" after every change.
// The index is shared: other registry objects, in this process or another, may keep the same model. Every change is
// made under an exclusive lock (flock) on the model's index directory, after reading the index again and taking in
// what other writers recorded; lookups read it again under a shared lock. So no writer's version is lost and every
// registry answers with the last recorded stages. Versions first met in an index (at the first use of a name, or
// added by another writer) have their artifact's size and SHA-256 checked, so a registry made later continues
// where the last one stopped and a tampered artifact is refused. A storage key that already exists is skipped,
// never replaced. The index directory is reached without following symbolic links below `persist_dir`: a link in its
// place fails every operation on the name with StorageError, whether or not this object knows the model.
// Safe to share between threads.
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
#include <vector>

namespace kelvo_registry {

class ModelRegistry {
public:
    // The index directory is the storage's base directory for a LocalStorage, "./registry" otherwise.
    explicit ModelRegistry(std::shared_ptr<StorageBackend> storage);
    ModelRegistry(std::shared_ptr<StorageBackend> storage, std::string persist_dir);

    const std::string& persist_dir() const { return persist_dir_; }

    // The next number of `name` (1.0.0 first); numbers are never given back. Past patch 4294967295 there is no next
    // number: InvalidVersion with the text of the number that would follow.
    Result<SemVer> next_version(const std::string& name);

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
    // Refuses names that would leave their directory.
    Status check_name(const std::string& name) const;
    // Reads the model's index at the directory `dir` and takes in the versions it records (see merge_index).
    Status sync_index(const std::string& name, int dir);
    // Takes in the versions of an index: those this object has not met yet are checked against their artifacts and
    // added; for versions both know, the index's record wins (it is the last one written by any writer); versions
    // only this object knows (an index write of it failed) are kept after them.
    Status merge_index(const std::string& name, std::vector<ModelVersion> recorded);
    // Writes the model's index into the directory `dir`.
    Status write_index(const std::string& name, int dir);

    std::string persist_dir_;
    std::shared_ptr<StorageBackend> storage_;

    mutable std::shared_mutex models_mu_;
    std::unordered_map<std::string, std::vector<ModelVersion>> models_;

    std::mutex counters_mu_;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<uint64_t>>> version_counters_;
};

}  // namespace kelvo_registry
