#include "registry/registry.hpp"

#include "core/files/confined.hpp"
#include "registry/index.hpp"
#include "registry/storage/local.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace kelvo_registry {

namespace files = kelvo_core::files;
using Kind = RegistryError::Kind;

namespace {

std::string default_persist_dir(const StorageBackend& s) {
    if (const LocalStorage* local = s.as_local()) return local->base_dir();
    return "./registry";
}

}  // namespace

ModelRegistry::ModelRegistry(std::shared_ptr<StorageBackend> storage)
    : ModelRegistry(storage, default_persist_dir(*storage)) {}

ModelRegistry::ModelRegistry(std::shared_ptr<StorageBackend> storage, std::string persist_dir)
    : persist_dir_(std::move(persist_dir)), storage_(std::move(storage)) {
    files::create_dir_all(persist_dir_);  // a failure shows at the first index write
}

SemVer ModelRegistry::next_version(const std::string& name) {
    std::shared_ptr<std::atomic<uint64_t>> counter;
    {
        std::lock_guard lock(counters_mu_);
        auto& slot = version_counters_[name];
        if (!slot) slot = std::make_shared<std::atomic<uint64_t>>(0);
        counter = slot;
    }
    uint64_t n = counter->fetch_add(1, std::memory_order_acq_rel);
    return SemVer{1, 0, (uint32_t)n};
}

Status ModelRegistry::prepare(const std::string& name) {
    if (!files::is_plain_name(name)) return RegistryError::of(Kind::ConfigError, "invalid model name: " + name);
    std::lock_guard lock(load_mu_);
    if (loaded_.count(name)) return ok_status();
    Status s = load_index(name);
    if (s) loaded_.insert(name);
    return s;
}

Status ModelRegistry::load_index(const std::string& name) {
    std::string where = name + "/" + kIndexFileName;
    std::string path = files::join(files::join(persist_dir_, name), kIndexFileName);
    files::FileError serr;
    if (!files::stat_path(path, true, &serr)) {
        if (serr.code == ENOENT || serr.code == ENOTDIR) return ok_status();  // a name never persisted here
        return RegistryError::of(Kind::IndexCorrupted, where + ": " + serr.message);
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    if (!in.good() && !in.eof()) return RegistryError::of(Kind::IndexCorrupted, where + ": cannot be read");
    auto versions = parse_index(name, buf.str(), where);
    if (!versions) return versions.error();

    // Every listed artifact must still be the one that was registered.
    uint64_t next = 0;
    for (const ModelVersion& v : *versions) {
        auto d = storage_->digest(v.storage_uri);
        if (!d) return RegistryError::of(Kind::IndexCorrupted, v.storage_uri + ": artifact cannot be read: " + d.error().text);
        if (d->size_bytes != v.artifact_size_bytes)
            return RegistryError::of(Kind::IndexCorrupted, v.storage_uri + ": size " + std::to_string(d->size_bytes) +
                                                               " differs from the recorded " +
                                                               std::to_string(v.artifact_size_bytes));
        if (d->sha256 != v.artifact_hash)
            return RegistryError::of(Kind::IndexCorrupted,
                                     v.storage_uri + ": SHA-256 " + d->sha256 + " differs from the recorded " + v.artifact_hash);
        next = std::max<uint64_t>(next, (uint64_t)v.version.patch + 1);
    }
    if (versions->empty()) return ok_status();
    {
        std::unique_lock lock(models_mu_);
        auto& list = models_[name];
        list.insert(list.begin(), versions->begin(), versions->end());
    }
    {
        std::lock_guard lock(counters_mu_);
        auto& slot = version_counters_[name];
        if (!slot) slot = std::make_shared<std::atomic<uint64_t>>(0);
        uint64_t cur = slot->load();
        while (cur < next && !slot->compare_exchange_weak(cur, next)) {}
    }
    return ok_status();
}

Result<ModelVersion> ModelRegistry::register_model(const std::string& name, const std::string& artifact_path,
                                                   ModelMetadata metadata, std::optional<ModelSignature> signature) {
    if (Status s = prepare(name); !s) return s.error();
    SemVer version;
    std::string key;
    do {  // a key that exists already (left by an earlier registry) keeps its file: take the next number
        version = next_version(name);
        key = artifact_key(name, version);
    } while (storage_->exists(key));
    auto up = storage_->upload(artifact_path, key, false);
    if (!up) return up.error();

    ModelVersion v;
    v.name = name;
    v.version = version;
    v.stage = ModelStage::Staging;
    v.metadata = std::move(metadata);
    v.signature = std::move(signature);
    v.storage_uri = up->storage_uri;
    v.artifact_size_bytes = up->size_bytes;
    v.artifact_hash = up->sha256;
    {
        std::unique_lock lock(models_mu_);
        models_[name].push_back(v);
    }
    if (Status s = persist_index(name); !s) return s.error();
    return v;
}

Result<ModelVersion> ModelRegistry::get_production(const std::string& name) {
    if (Status s = prepare(name); !s) return s.error();
    std::shared_lock lock(models_mu_);
    auto it = models_.find(name);
    if (it == models_.end()) return RegistryError::of(Kind::ModelNotFound, name);
    for (const ModelVersion& v : it->second)
        if (v.stage == ModelStage::Production) return v;
    return RegistryError::of(Kind::NoProductionVersion, name);
}

Result<ModelVersion> ModelRegistry::transition_stage(const std::string& name, const SemVer& version, ModelStage target) {
    if (Status s = prepare(name); !s) return s.error();
    // One write lock from the rule check to the change, so two transitions cannot interleave.
    ModelVersion changed;
    {
        std::unique_lock lock(models_mu_);
        auto it = models_.find(name);
        if (it == models_.end()) return RegistryError::of(Kind::ModelNotFound, name);
        ModelVersion* found = nullptr;
        for (ModelVersion& v : it->second)
            if (v.version == version) found = &v;
        if (!found) return RegistryError::version_not_found(name, version.to_string());
        if (!transition_allowed(found->stage, target)) return RegistryError::invalid_transition(found->stage, target);
        if (target == ModelStage::Production)
            for (ModelVersion& v : it->second)
                if (&v != found && v.stage == ModelStage::Production) v.stage = ModelStage::Archived;
        found->stage = target;
        changed = *found;
    }
    if (Status s = persist_index(name); !s) return s.error();
    return changed;
}

std::vector<std::string> ModelRegistry::list_models() const {
    std::shared_lock lock(models_mu_);
    std::vector<std::string> out;
    out.reserve(models_.size());
    for (const auto& [name, versions] : models_) out.push_back(name);
    return out;
}

Status ModelRegistry::persist_index(const std::string& name) {
    std::shared_lock lock(models_mu_);
    auto it = models_.find(name);
    if (it == models_.end()) return ok_status();
    auto text = index_text(it->second);
    if (!text) return text.error();
    std::string dir = files::join(persist_dir_, name);
    if (auto e = files::create_dir_all(dir)) return RegistryError::of(Kind::Io, e->message);
    if (auto e = files::write_atomic(files::join(dir, kIndexFileName), *text))
        return RegistryError::of(Kind::Io, e->message);
    return ok_status();
}

}  // namespace kelvo_registry
