#include "registry/storage/local.hpp"

#include "core/files/confined.hpp"
#include "core/hash/sha256.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kelvo_registry {

namespace files = kelvo_core::files;
using Kind = RegistryError::Kind;

namespace {

RegistryError err(Kind k, const files::FileError& e) { return RegistryError::of(k, e.message); }

RegistryError invalid_key(const std::string& key) {
    return RegistryError::of(Kind::StorageError, "invalid storage key: " + key);
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = n > 0 && i + n <= s.size();
        for (size_t k = 1; valid && k < n; ++k) valid = ((unsigned char)s[i + k] >> 6) == 0x2;
        if (valid && n > 1) {
            uint32_t cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
            valid = !(n == 2 && cp < 0x80) && !(n == 3 && cp < 0x800) && !(n == 4 && cp < 0x10000) &&
                    !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
        }
        if (valid) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

Result<ArtifactDigest> digest_fd(int fd) {
#if defined(POSIX_FADV_SEQUENTIAL)
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // Streamed: one buffer per thread, whatever the artifact's size.
    static thread_local std::unique_ptr<char[]> buf(new char[1 << 20]);
    kelvo_core::hash::Sha256 h;
    ArtifactDigest d;
    for (;;) {
        ssize_t n = ::read(fd, buf.get(), 1 << 20);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(Kind::Io, files::os_error(errno));
        }
        if (n == 0) break;
        h.update(buf.get(), (size_t)n);
        d.size_bytes += (uint64_t)n;
    }
    d.sha256 = kelvo_core::hash::hex(h.finish());
    return d;
}

namespace {

// A confined key as its directories below the base ("" for none) and its file name.
struct KeyPlace {
    std::string dir;
    std::string name;
};
KeyPlace place_of(const std::string& key) {
    std::string dir = files::parent_of(key);
    std::string name = key.substr(dir.empty() ? 0 : dir.size() + 1);
    return {std::move(dir), std::move(name)};
}

// The stored file of `key` (a confined key) opened for reading: its directories are entered below the base without
// following a symbolic link, and the file itself must be a regular file reached without one.
std::optional<files::FileError> open_stored(const std::string& base_dir, const std::string& key, files::Fd& out) {
    const KeyPlace place = place_of(key);
    files::Fd dir;
    if (auto e = files::open_dir_below(base_dir, place.dir, false, dir)) return e;
    return files::open_regular_at(dir.fd, place.name, out);
}

}  // namespace

Result<std::shared_ptr<LocalStorage>> LocalStorage::create(std::string base_dir) {
    if (auto e = files::create_dir_all(base_dir)) return err(Kind::Io, *e);
    return std::make_shared<LocalStorage>(std::move(base_dir));
}

Result<UploadResult> LocalStorage::upload(const std::string& local_path, const std::string& key, bool replace) {
    if (!files::is_confined_key(key)) return invalid_key(key);
    const auto [dir_part, file_name] = place_of(key);
    if (!files::is_plain_name(file_name)) return invalid_key(key);
    // The key's directories are made and entered below the base without following a symbolic link, so a link
    // planted in the store cannot send the artifact elsewhere.
    files::Fd dir;
    if (auto e = files::open_dir_below(base_dir_, dir_part, true, dir)) return err(Kind::Io, *e);
    files::FileError serr;
    auto info = files::stat_path(local_path, true, &serr);
    if (!info) return err(Kind::StorageError, serr);
    if (auto e = files::copy_atomic_at(local_path, dir.fd, file_name, replace)) return err(Kind::StorageError, e->error);
    // Read back through the same directory descriptor: the copy that was placed, wherever the path leads by now.
    files::Fd stored;
    if (auto e = files::open_regular_at(dir.fd, file_name, stored)) return err(Kind::Io, *e);
    auto d = digest_fd(stored.fd);
    if (!d) return d.error();
    return UploadResult{key, info->size, std::move(d->sha256)};
}

Status LocalStorage::download(const std::string& key, const std::string& local_path) {
    if (!files::is_confined_key(key)) return invalid_key(key);
    std::string source = files::join(base_dir_, key);
    if (!files::stat_path(source, true)) return RegistryError::of(Kind::ArtifactNotFound, key);
    if (auto e = files::create_dir_all(files::parent_of(local_path))) return err(Kind::Io, *e);
    if (auto e = files::copy_atomic(source, local_path, true)) return err(Kind::StorageError, e->error);
    return ok_status();
}

Result<std::vector<StorageObject>> LocalStorage::list(const std::string& prefix) {
    if (!prefix.empty() && !files::is_confined_key(prefix)) return invalid_key(prefix);
    std::string dir = files::join(base_dir_, prefix);
    if (dir.empty()) dir = ".";
    if (!files::stat_path(dir, true)) return std::vector<StorageObject>{};
    DIR* d = ::opendir(dir.c_str());
    if (!d) return err(Kind::StorageError, files::os_error(errno));
    std::vector<StorageObject> out;
    for (;;) {
        errno = 0;
        dirent* ent = ::readdir(d);
        if (!ent) {
            int e = errno;
            ::closedir(d);
            if (e != 0) return err(Kind::StorageError, files::os_error(e));
            return out;
        }
        std::string_view fname(ent->d_name);
        if (fname == "." || fname == "..") continue;
        files::FileError ierr;
        auto info = files::stat_path(files::join(dir, fname), false, &ierr);
        if (!info) {
            ::closedir(d);
            return err(Kind::StorageError, ierr);
        }
        out.push_back(StorageObject{prefix + lossy_utf8(fname), info->size, kelvo_core::UtcTime{info->mtime_ns}});
    }
}

Status LocalStorage::remove(const std::string& key) {
    if (!files::is_confined_key(key)) return invalid_key(key);
    // The key's directories are entered without following a symbolic link, so no file outside the base is removed.
    const auto [dir_part, file_name] = place_of(key);
    if (!files::is_plain_name(file_name)) return invalid_key(key);
    files::Fd dir;
    if (auto e = files::open_dir_below(base_dir_, dir_part, false, dir)) return err(Kind::StorageError, *e);
    if (::unlinkat(dir.fd, file_name.c_str(), 0) != 0) return err(Kind::StorageError, files::os_error(errno));
    return ok_status();
}

bool LocalStorage::exists(const std::string& key) {
    return files::is_confined_key(key) && files::stat_path(files::join(base_dir_, key), true).has_value();
}

Result<ArtifactDigest> LocalStorage::digest(const std::string& key) {
    if (!files::is_confined_key(key)) return invalid_key(key);
    files::Fd file;
    if (auto e = open_stored(base_dir_, key, file)) return err(Kind::Io, *e);
    return digest_fd(file.fd);
}

}  // namespace kelvo_registry

