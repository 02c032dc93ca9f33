// Where the registry keeps model artifacts: files stored under text keys ("m/1.0.0/model.bin").
// Operations block the calling thread until they end; the registry is their only caller.
#pragma once

#include "registry/error.hpp"
#include "registry/types.hpp"

#include <string>
#include <vector>

namespace kelvo_registry {

class LocalStorage;

// Size and SHA-256 of one stored artifact.
struct ArtifactDigest {
    uint64_t size_bytes = 0;
    std::string sha256;
};

class StorageBackend {
public:
    virtual ~StorageBackend() = default;

    // Stores a copy of `local_path` under `key`. With `replace` false an existing key is left untouched and the
    // upload fails.
    virtual Result<UploadResult> upload(const std::string& local_path, const std::string& key, bool replace = true) = 0;
    virtual Status download(const std::string& key, const std::string& local_path) = 0;
    virtual Result<std::vector<StorageObject>> list(const std::string& prefix) = 0;
    virtual Status remove(const std::string& key) = 0;
    virtual bool exists(const std::string& key) = 0;
    // Size and SHA-256 of the stored artifact, read afresh.
    virtual Result<ArtifactDigest> digest(const std::string& key) = 0;
    // The object itself when it is a LocalStorage.
    virtual const LocalStorage* as_local() const { return nullptr; }
};

}  // namespace kelvo_registry
