/*
 * Appends bytes to a file so that, on success, they are on stable storage, and takes the append
 * back on failure. durable_append opens the file, creating it only when absent, and notes its
 * size. It then writes once, syncs the data and, for a file this call created, syncs the
 * directory. Every failure after opening truncates the file back to the noted size. Fd closes the
 * descriptor on every return path.
 */
#include "compliance/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo_compliance::files {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Copying is refused so that one descriptor is never closed twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

bool is_confined_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The two-character view holds '/' and a NUL; a plain literal would end at the NUL.
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::optional<AppendFailure> durable_append(const std::filesystem::path& dir, std::string_view name,
                                            std::string_view bytes) {
    using Stage = AppendFailure::Stage;
    if (!is_confined_name(name)) return AppendFailure{Stage::Open, os_error_text(EINVAL)};
    const std::filesystem::path path = dir / std::string(name);
    bool created = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Opening first and then creating with O_EXCL tells a file this call made from one another
    // writer made in between. On EEXIST the plain open is retried and created stays false, so only
    // the creator syncs the directory.
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
            created = true;
        else if (errno == EEXIST)
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return AppendFailure{Stage::Open, os_error_text(errno)};
    Fd file(fd);

    struct stat st;
    if (::fstat(fd, &st) != 0) return AppendFailure{Stage::Write, os_error_text(errno)};
    // The length before the write is what fail cuts back to; with O_APPEND the new bytes land
    // after it.
    const off_t before = st.st_size;
    auto fail = [&](std::string text) {
        // Cut the file back so that no partial or unsynced bytes stay behind.
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
        return AppendFailure{Stage::Write, std::move(text)};
    };

    ssize_t n;
    // An interrupted write is repeated. A partial write is not continued but treated as a failure.
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(os_error_text(errno));
    if ((size_t)n != bytes.size())
        return fail("short write (" + std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes)");
    if (::fdatasync(fd) != 0) return fail(os_error_text(errno));
    if (created) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return fail(os_error_text(errno));
        Fd d(dfd);
        if (::fsync(dfd) != 0) return fail(os_error_text(errno));
    }
    return std::nullopt;
}

}  // namespace kelvo_compliance::files
