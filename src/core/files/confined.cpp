#include "core/files/confined.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace kelvo_core::files {

std::string os_error_text(int code) {
    char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(code, buf, sizeof buf);
#else
    const char* text = strerror_r(code, buf, sizeof buf) == 0 ? buf : "Unknown error";
#endif
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

FileError os_error(int code) { return FileError{code, os_error_text(code)}; }

namespace {

bool has_nul(std::string_view p) { return p.find('\0') != std::string_view::npos; }
FileError nul_error() { return FileError{0, std::string(kNulInPath)}; }

// The name of a temporary file beside `path`: hidden, unique within the process and across processes.
std::string temp_beside(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    std::string dir = parent_of(path);
    std::string base = path.substr(dir.size() + (dir.empty() ? 0 : 1));
    return join(dir, "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

std::optional<FileError> write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        data += w;
        size -= (size_t)w;
    }
    return std::nullopt;
}

// Copies the whole of `in` to `out`: in-kernel where the system offers it, a buffered loop otherwise.
std::optional<CopyError> copy_fd(int in, int out) {
#if defined(__linux__)
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) return std::nullopt;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;  // fall back
        // Which side failed is not reported; a write-side limit is the likely cause.
        return CopyError{CopyFailure::Target, os_error(errno)};
    }
#endif
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
        ssize_t n = ::read(in, buf.get(), 1 << 20);
        if (n < 0) {
            if (errno == EINTR) continue;
            return CopyError{CopyFailure::Source, os_error(errno)};
        }
        if (n == 0) return std::nullopt;
        if (auto e = write_all(out, buf.get(), (size_t)n)) return CopyError{CopyFailure::Target, *e};
    }
}

// Moves the finished temporary file into place; without `replace` an existing target is never touched.
std::optional<FileError> place(const std::string& tmp, const std::string& path, bool replace) {
    if (replace) {
        if (::rename(tmp.c_str(), path.c_str()) != 0) return os_error(errno);
        return std::nullopt;
    }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS) return os_error(errno);
#endif
    // A hard link fails with EEXIST when the target exists; the temporary name is removed by the caller.
    if (::link(tmp.c_str(), path.c_str()) != 0) return os_error(errno);
    ::unlink(tmp.c_str());
    return std::nullopt;
}

}  // namespace

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_confined_key(std::string_view key) {
    if (key.empty() || key.front() == '/') return false;
    if (key.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('/', start);
        if (end == std::string_view::npos) end = key.size();
        if (key.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string join(std::string_view base, std::string_view rest) {
    if (base.empty()) return std::string(rest);
    std::string out(base);
    if (out.back() != '/') out.push_back('/');
    out.append(rest);
    return out;
}

std::string parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::optional<FileError> create_dir_all(const std::string& dir) {
    if (dir.empty()) return std::nullopt;
    if (has_nul(dir)) return nul_error();
    if (::mkdir(dir.c_str(), 0777) == 0) return std::nullopt;
    int err = errno;
    if (err == ENOENT) {
        std::string parent = parent_of(dir);
        if (!parent.empty() && parent != dir) {
            if (auto e = create_dir_all(parent)) return e;
            if (::mkdir(dir.c_str(), 0777) == 0) return std::nullopt;
            err = errno;
        }
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return os_error(err);
}

std::optional<FileError> create_dir_new(const std::string& dir) {
    if (has_nul(dir)) return nul_error();
    if (::mkdir(dir.c_str(), 0777) != 0) return os_error(errno);
    return std::nullopt;
}

std::optional<FileInfo> stat_path(const std::string& path, bool follow, FileError* error) {
    if (has_nul(path)) {
        if (error) *error = nul_error();
        return std::nullopt;
    }
    struct stat st;
    int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        if (error) *error = os_error(errno);
        return std::nullopt;
    }
    FileInfo info;
    info.size = (uint64_t)st.st_size;
#if defined(__APPLE__)
    info.mtime_ns = (int64_t)st.st_mtimespec.tv_sec * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    info.mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
#endif
    info.is_dir = S_ISDIR(st.st_mode);
    return info;
}

Fd::~Fd() {
    if (fd >= 0) ::close(fd);
}

std::optional<AppendFailure> durable_append(const std::string& dir, std::string_view name, std::string_view bytes) {
    using Stage = AppendFailure::Stage;
    if (!is_plain_name(name)) return AppendFailure{Stage::Open, os_error_text(EINVAL)};
    if (has_nul(dir)) return AppendFailure{Stage::Open, std::string(kNulInPath)};
    const std::string path = join(dir, name);
    bool created = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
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
    const off_t before = st.st_size;
    auto fail = [&](std::string text) {
        // Cut the file back so that no partial or unsynced bytes stay behind.
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
        return AppendFailure{Stage::Write, std::move(text)};
    };

    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(os_error_text(errno));
    if ((size_t)n != bytes.size())
        return fail("short write (" + std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes)");
    if (::fdatasync(fd) != 0) return fail(os_error_text(errno));
    if (created) {
        int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return fail(os_error_text(errno));
        Fd d(dfd);
        if (::fsync(dfd) != 0) return fail(os_error_text(errno));
    }
    return std::nullopt;
}

std::optional<FileError> write_atomic(const std::string& path, std::string_view bytes) {
    if (has_nul(path)) return nul_error();
    std::string tmp = temp_beside(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    std::optional<FileError> err = write_all(fd, bytes.data(), bytes.size());
    if (!err && ::fsync(fd) != 0) err = os_error(errno);
    if (::close(fd) != 0 && !err) err = os_error(errno);
    if (!err) err = place(tmp, path, true);
    if (err) ::unlink(tmp.c_str());
    return err;
}

std::optional<CopyError> copy_atomic(const std::string& from, const std::string& to, bool replace) {
    if (has_nul(from)) return CopyError{CopyFailure::Source, nul_error()};
    if (has_nul(to)) return CopyError{CopyFailure::Target, nul_error()};
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return CopyError{CopyFailure::Source, os_error(errno)};
    std::string tmp = temp_beside(to);
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return CopyError{CopyFailure::Target, os_error(e)};
    }
    // The copy keeps the source's permission bits, so a private file does not become readable by others.
    struct stat st;
    std::optional<CopyError> err;
    if (::fstat(in, &st) != 0 || ::fchmod(out, st.st_mode & 07777) != 0)
        err = CopyError{CopyFailure::Target, os_error(errno)};
    if (!err) err = copy_fd(in, out);
    ::close(in);
    if (!err && ::fsync(out) != 0) err = CopyError{CopyFailure::Target, os_error(errno)};
    if (::close(out) != 0 && !err) err = CopyError{CopyFailure::Target, os_error(errno)};
    if (!err) {
        if (auto e = place(tmp, to, replace))
            err = CopyError{e->code == EEXIST && !replace ? CopyFailure::Exists : CopyFailure::Target, *e};
    }
    if (err) ::unlink(tmp.c_str());
    return err;
}

}  // namespace kelvo_core::files
