// Artifacts as files below one base directory: the file of a key is the base joined with the key. Keys that are
// absolute or climb out with ".." are refused, and an upload, the digest of a stored artifact and a removal reach the
// key's directory without following a symbolic link below the base (one planted there gives ELOOP). Only a regular
// file is uploaded: a FIFO or a device given as the source is refused before it is read. Every copy lands whole or
// not at all, and no index or cache is kept: each operation looks at the file system afresh.
#pragma once

#include "registry/storage/storage.hpp"

#include <memory>

namespace kelvo_registry {

class LocalStorage final : public StorageBackend {
public:
    // Creates `base_dir` and its missing ancestors ("" is the current directory); Io when that fails.
    static Result<std::shared_ptr<LocalStorage>> create(std::string base_dir);

    const std::string& base_dir() const { return base_dir_; }

    Result<UploadResult> upload(const std::string& local_path, const std::string& key, bool replace = true) override;
    Status download(const std::string& key, const std::string& local_path) override;
    Result<std::vector<StorageObject>> list(const std::string& prefix) override;
    Status remove(const std::string& key) override;
    bool exists(const std::string& key) override;
    Result<ArtifactDigest> digest(const std::string& key) override;
    const LocalStorage* as_local() const override { return this; }

    explicit LocalStorage(std::string base_dir) : base_dir_(std::move(base_dir)) {}

private:
    std::string base_dir_;
};

// Size and SHA-256 of the file open at `fd`, read from its current offset in one streamed pass (memory does not grow
// with the file).
Result<ArtifactDigest> digest_fd(int fd);

}  // namespace kelvo_registry
