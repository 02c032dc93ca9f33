/*
 * Hashes a model file and carries out a reload. The configured file must exist and is hashed
 * first; a session is then built from it under the engine's shared lock and swapped in under the
 * exclusive lock. Only after the swap succeeds does the version advance and the INFO event go out.
 */
#include "inference/hot_reload.hpp"

#include "core/hash/sha256.hpp"
#include "core/log/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace kelvo_inference {

namespace {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

Result<std::string> compute_sha256(const std::string& path) {
    // c_str() would end the path at an embedded NUL and name a different file, so such a path
    // fails first with EINVAL's text.
    if (path.find('\0') != std::string::npos) return InferenceError::model_load_failed(os_error_text(EINVAL));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return InferenceError::model_load_failed(os_error_text(errno));
    kelvo_core::hash::Sha256 h;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            int err = errno;
            ::close(fd);
            return InferenceError::model_load_failed(os_error_text(err));
        }
        if (n == 0) break;
        h.update(buf, (size_t)n);
    }
    ::close(fd);
    return kelvo_core::hash::hex(h.finish());
}

Result<uint64_t> ModelHotReloader::reload() {
    const std::string& path = config_.path;
    struct stat st;
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return InferenceError::model_not_found(path);
    Result<std::string> checksum = compute_sha256(path);
    if (!checksum) return checksum.error();

    Result<std::unique_ptr<BuiltSession>> built = [&] {
        // Shared lock only while building, so inference goes on meanwhile; it is released when the
        // lambda returns, before this thread asks for the exclusive lock.
        std::shared_lock<std::shared_mutex> g(engine_->lock);
        return engine_->engine->build_session(path);
    }();
    if (!built) return built.error();
    {
        std::unique_lock<std::shared_mutex> g(engine_->lock);
        Status swapped = engine_->engine->replace_session(std::move(*built));
        if (!swapped) return swapped.error();
    }
    // fetch_add returns the previous count, so the first successful reload returns and logs
    // version 1.
    uint64_t version = version_.fetch_add(1, std::memory_order_acq_rel) + 1;
    kelvo_core::log::event(kelvo_core::log::Level::Info, "kelvo_inference::hot_reload", "model reloaded",
                           {{"model_path", path}, {"version", std::to_string(version)}, {"checksum", *checksum}});
    return version;
}

}  // namespace kelvo_inference
