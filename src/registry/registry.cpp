#include "registry/registry.hpp"

#include "core/files/confined.hpp"
#include "registry/index.hpp"
#include "registry/storage/local.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<SemVer> ModelRegistry::next_version(const std::string& name) {
    std::shared_ptr<std::atomic<uint64_t>> counter;
    {
        std::lock_guard lock(counters_mu_);
        auto& slot = version_counters_[name];
        if (!slot) slot = std::make_shared<std::atomic<uint64_t>>(0);
        counter = slot;
    }
    uint64_t n = counter->fetch_add(1, std::memory_order_acq_rel);
    // The patch number has 32 bits: the numbers of a name can run out, and must never start again at 1.0.0.
    if (n > UINT32_MAX) return RegistryError::of(Kind::InvalidVersion, "1.0." + std::to_string(n));
    return SemVer{1, 0, (uint32_t)n};
}

namespace {

// The model's index directory "{persist_dir}/{name}", opened without following a symbolic link planted as it, and
// locked with flock: exclusively for a change, shared for a lookup. The lock is on the directory because the index
// file itself is replaced by every write (a lock on it would not exclude a writer that opened the new file). Closing
// the descriptor releases it. Two registry objects of one process exclude each other as two processes do: each
// opens the directory anew. A link in the directory's place is refused, never taken for a model without an index:
// StorageError naming it as the index texts name their files ("m: Too many levels of symbolic links (os error 40)").
struct IndexDir {
    files::Fd fd;
    std::optional<files::FileError> error;  // why the directory cannot be used (no such directory: ENOENT)
    std::optional<RegistryError> refused;   // the directory is a symbolic link: the operation fails with this
};

IndexDir lock_index_dir(const std::string& persist_dir, const std::string& name, bool create, int how) {
    IndexDir d;
    if (auto e = files::open_dir_below(persist_dir, name, create, d.fd)) {
        // ELOOP comes from the entry itself, or from a loop of links in `persist_dir` (which keeps the plain error).
        struct stat st;
        if (e->code == ELOOP && ::lstat(files::join(persist_dir, name).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            d.refused = RegistryError::of(Kind::StorageError, name + ": " + e->message);
        d.error = std::move(e);
        return d;
    }
    while (::flock(d.fd.fd, how) != 0) {
        if (errno == EINTR) continue;
        // A file system without locks still takes the index, unguarded, as it did before locks were taken.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) break;
        d.error = files::os_error(errno);
        d.fd = files::Fd();
        break;
    }
    return d;
}

}  // namespace

Status ModelRegistry::check_name(const std::string& name) const {
    if (!files::is_plain_name(name)) return RegistryError::of(Kind::ConfigError, "invalid model name: " + name);
    return ok_status();
}

Status ModelRegistry::sync_index(const std::string& name, int dir) {
    const std::string where = name + "/" + kIndexFileName;
    files::Fd file;
    if (auto e = files::open_regular_at(dir, kIndexFileName, file)) {
        if (e->code == ENOENT) return ok_status();  // nothing recorded yet
        return RegistryError::of(Kind::IndexCorrupted, where + ": " + e->message);
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return RegistryError::of(Kind::IndexCorrupted, where + ": cannot be read");
        if (n == 0) break;
        text.append(buf, (size_t)n);
    }
    auto versions = parse_index(name, text, where);
    if (!versions) return versions.error();
    return merge_index(name, std::move(*versions));
}

Status ModelRegistry::merge_index(const std::string& name, std::vector<ModelVersion> recorded) {
    auto same = [](const ModelVersion& a, const ModelVersion& b) { return a.version == b.version; };
    // Versions new to this object must still be the ones that were registered.
    std::vector<const ModelVersion*> fresh;
    {
        std::shared_lock lock(models_mu_);
        auto it = models_.find(name);
        for (const ModelVersion& v : recorded) {
            bool known = it != models_.end() &&
                         std::any_of(it->second.begin(), it->second.end(), [&](const ModelVersion& k) { return same(k, v); });
            if (!known) fresh.push_back(&v);
        }
    }
    for (const ModelVersion* v : fresh) {
        auto d = storage_->digest(v->storage_uri);
        if (!d) return RegistryError::of(Kind::IndexCorrupted, v->storage_uri + ": artifact cannot be read: " + d.error().text);
        if (d->size_bytes != v->artifact_size_bytes)
            return RegistryError::of(Kind::IndexCorrupted, v->storage_uri + ": size " + std::to_string(d->size_bytes) +
                                                               " differs from the recorded " +
                                                               std::to_string(v->artifact_size_bytes));
        if (d->sha256 != v->artifact_hash)
            return RegistryError::of(Kind::IndexCorrupted,
                                     v->storage_uri + ": SHA-256 " + d->sha256 + " differs from the recorded " + v->artifact_hash);
    }
    uint64_t next = 0;
    bool recorded_production = false;
    for (const ModelVersion& v : recorded) {
        next = std::max<uint64_t>(next, (uint64_t)v.version.patch + 1);
        recorded_production = recorded_production || v.stage == ModelStage::Production;
    }
    {
        std::unique_lock lock(models_mu_);
        auto it = models_.find(name);
        if (it != models_.end()) {
            // Versions only this object knows: their index write failed. They follow the recorded ones; one of them
            // left in production yields to the production version another writer recorded since.
            for (const ModelVersion& v : it->second) {
                if (std::any_of(recorded.begin(), recorded.end(), [&](const ModelVersion& r) { return same(r, v); }))
                    continue;
                recorded.push_back(v);
                if (recorded_production && recorded.back().stage == ModelStage::Production)
                    recorded.back().stage = ModelStage::Archived;
            }
        }
        if (!recorded.empty()) models_[name] = std::move(recorded);
    }
    if (next > 0) {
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
    if (Status s = check_name(name); !s) return s.error();
    // Held until the index is written, so writers of one model take their numbers and record them one at a time.
    IndexDir dir = lock_index_dir(persist_dir_, name, true, LOCK_EX);
    if (dir.refused) return *dir.refused;
    if (dir.fd)
        if (Status s = sync_index(name, dir.fd.fd); !s) return s.error();
    SemVer version;
    std::string key;
    do {  // a key that exists already (left by an earlier registry) keeps its file: take the next number
        auto next = next_version(name);
        if (!next) return next.error();
        version = *next;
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
    // An index directory that cannot be used fails the write: the version stays registered in memory.
    if (!dir.fd) return RegistryError::of(Kind::Io, dir.error->message);
    if (Status s = write_index(name, dir.fd.fd); !s) return s.error();
    return v;
}

Result<ModelVersion> ModelRegistry::get_production(const std::string& name) {
    if (Status s = check_name(name); !s) return s.error();
    {
        IndexDir dir = lock_index_dir(persist_dir_, name, false, LOCK_SH);
        if (dir.refused) return *dir.refused;
        if (dir.fd)
            if (Status s = sync_index(name, dir.fd.fd); !s) return s.error();
    }
    std::shared_lock lock(models_mu_);
    auto it = models_.find(name);
    if (it == models_.end()) return RegistryError::of(Kind::ModelNotFound, name);
    for (const ModelVersion& v : it->second)
        if (v.stage == ModelStage::Production) return v;
    return RegistryError::of(Kind::NoProductionVersion, name);
}

Result<ModelVersion> ModelRegistry::transition_stage(const std::string& name, const SemVer& version, ModelStage target) {
    if (Status s = check_name(name); !s) return s.error();
    bool known;
    {
        std::shared_lock lock(models_mu_);
        known = models_.count(name) > 0;
    }
    // The directory is made only for a model this object already has (a transition of an unknown name writes nothing).
    IndexDir dir = lock_index_dir(persist_dir_, name, known, LOCK_EX);
    if (dir.refused) return *dir.refused;
    if (dir.fd)
        if (Status s = sync_index(name, dir.fd.fd); !s) return s.error();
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
    if (!dir.fd) return RegistryError::of(Kind::Io, dir.error->message);
    if (Status s = write_index(name, dir.fd.fd); !s) return s.error();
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
    {
        std::shared_lock lock(models_mu_);
        if (!models_.count(name)) return ok_status();
    }
    if (Status s = check_name(name); !s) return s.error();
    IndexDir dir = lock_index_dir(persist_dir_, name, true, LOCK_EX);
    if (dir.refused) return *dir.refused;
    if (!dir.fd) return RegistryError::of(Kind::Io, dir.error->message);
    if (Status s = sync_index(name, dir.fd.fd); !s) return s.error();
    return write_index(name, dir.fd.fd);
}

Status ModelRegistry::write_index(const std::string& name, int dir) {
    std::shared_lock lock(models_mu_);
    auto it = models_.find(name);
    if (it == models_.end()) return ok_status();
    auto text = index_text(it->second);
    if (!text) return text.error();
    if (auto e = files::write_atomic_at(dir, kIndexFileName, *text)) return RegistryError::of(Kind::Io, e->message);
    return ok_status();
}

}  // namespace kelvo_registry
