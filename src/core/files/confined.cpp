#include "core/files/confined.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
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

// A name that a writer refuses to use as a target in a directory: not a plain name.
FileError bad_name(std::string_view name) {
    if (has_nul(name)) return nul_error();
    return os_error(!name.empty() && name.back() == '/' ? EISDIR : EINVAL);
}

// The directory part of `path` opened (links followed: the path is the caller's own) and its last part.
std::optional<FileError> open_parent(const std::string& path, Fd& dir, std::string& name) {
    std::string parent = parent_of(path);
    size_t skip = parent.empty() ? 0 : parent.size() + (parent == "/" ? 0 : 1);
    name = path.substr(std::min(skip, path.size()));
    if (!is_plain_name(name)) return bad_name(name);
    int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    dir = Fd(fd);
    return std::nullopt;
}

// Gives the new file open at `fd` the identity of the file it will replace: its owner and group where the system
// permits (ownership can usually only be given away by a privileged process), and its permission bits. The set-id
// bits are kept only when the owner and group are.
std::optional<FileError> take_identity(int fd, const struct stat& old) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return os_error(errno);
    bool same = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    if (!same) same = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!same && now.st_gid != old.st_gid) (void)::fchown(fd, (uid_t)-1, old.st_gid);  // the group alone, if a member
    if (::fchmod(fd, old.st_mode & (same ? 07777 : 0777)) != 0) return os_error(errno);
    return std::nullopt;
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
std::optional<FileError> place_at(int dirfd, const std::string& tmp, const std::string& name, bool replace) {
    if (replace) {
        if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) return os_error(errno);
        return std::nullopt;
    }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(dirfd, tmp.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS) return os_error(errno);
#endif
    // A hard link fails with EEXIST when the target exists; the temporary name is removed by the caller.
    if (::linkat(dirfd, tmp.c_str(), dirfd, name.c_str(), 0) != 0) return os_error(errno);
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return std::nullopt;
}

// Opens the copy source `from` for reading (links followed: the path is the caller's own). Only a regular file is
// read: a FIFO or a device is refused before any byte is read (EINVAL's text; EISDIR's for a directory), and
// O_NONBLOCK keeps the open itself from waiting for a FIFO's writer (it changes nothing for a regular file).
std::optional<FileError> open_source(const std::string& from, Fd& out) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(errno);
    Fd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    out = std::move(file);
    return std::nullopt;
}

// Copies the open file `in` into a temporary file of `dirfd` and places it as `name`, with the permission bits of
// `in`.
std::optional<CopyError> copy_into(int in, int dirfd, const std::string& name, bool replace) {
    std::string tmp = temp_name_for(name);
    int out = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return CopyError{CopyFailure::Target, os_error(errno)};
    // The copy keeps the source's permission bits, so a private file does not become readable by others; a file it
    // replaces lends its owner and group where permitted, and its bits narrow the copy's: a private target stays
    // private too.
    struct stat st, old;
    const bool replaces =
        replace && ::fstatat(dirfd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    std::optional<CopyError> err;
    if (::fstat(in, &st) != 0) {
        err = CopyError{CopyFailure::Source, os_error(errno)};
    } else if (replaces) {
        old.st_mode = (old.st_mode & ~mode_t(07777)) | (old.st_mode & st.st_mode & 07777);
        if (auto e = take_identity(out, old)) err = CopyError{CopyFailure::Target, *e};
    } else if (::fchmod(out, st.st_mode & 07777) != 0) {
        err = CopyError{CopyFailure::Target, os_error(errno)};
    }
    if (!err) err = copy_fd(in, out);
    if (!err && ::fsync(out) != 0) err = CopyError{CopyFailure::Target, os_error(errno)};
    if (::close(out) != 0 && !err) err = CopyError{CopyFailure::Target, os_error(errno)};
    if (!err) {
        if (auto e = place_at(dirfd, tmp, name, replace))
            err = CopyError{e->code == EEXIST && !replace ? CopyFailure::Exists : CopyFailure::Target, *e};
    }
    if (err) ::unlinkat(dirfd, tmp.c_str(), 0);
    return err;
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

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        fd = o.fd;
        o.fd = -1;
    }
    return *this;
}

std::string temp_name_for(std::string_view name) {
    static std::atomic<uint64_t> counter{0};
    const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // The target's own name is cut (never inside a UTF-8 sequence) so that the whole fits one directory entry.
    const size_t room = size_t(NAME_MAX) - 1 - suffix.size();
    size_t keep = std::min(name.size(), room);
    if (keep < name.size())
        while (keep > 0 && ((unsigned char)name[keep] & 0xC0) == 0x80) --keep;
    return "." + std::string(name.substr(0, keep)) + suffix;
}

std::optional<FileError> open_dir_below(const std::string& base, std::string_view rel, bool create, Fd& out) {
    if (has_nul(base) || has_nul(rel)) return nul_error();
    if (!rel.empty() && !is_confined_key(rel)) return os_error(EINVAL);
    const char* base_path = base.empty() ? "." : base.c_str();
    int fd = ::open(base_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        // The base is the caller's own: made again (with its ancestors) when it went missing.
        if (auto e = create_dir_all(base)) return e;
        fd = ::open(base_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return os_error(errno);
    Fd dir(fd);
    size_t start = 0;
    while (start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        const std::string part(rel.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".") continue;
        int next = ::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.fd, part.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
            next = ::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int err = errno;
            // O_DIRECTORY reports a link as "not a directory"; name it for what it is.
            struct stat st;
            if (err == ENOTDIR && ::fstatat(dir.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                err = ELOOP;
            return os_error(err);
        }
        dir = Fd(next);
    }
    out = std::move(dir);
    return std::nullopt;
}

std::optional<FileError> open_regular_at(int dirfd, std::string_view name, Fd& out) {
    if (!is_plain_name(name)) return bad_name(name);
    const std::string n(name);
    int fd = ::openat(dirfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    Fd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
    out = std::move(file);
    return std::nullopt;
}

namespace {

// The append of durable_append and durable_append_at: `path` is opened relative to `dirfd` (AT_FDCWD for a path of
// its own), and `sync_dir` makes a newly created entry durable.
template <class SyncDir>
std::optional<AppendFailure> append_whole(int dirfd, const std::string& path, std::string_view bytes, bool whole_lines,
                                          SyncDir&& sync_dir) {
    using Stage = AppendFailure::Stage;
    bool created = false;
    // Never through a symbolic link (ELOOP), and never blocking on a FIFO (ENXIO without a reader). Checking the
    // last byte takes read access.
    const int flags = (whole_lines ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::openat(dirfd, path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(dirfd, path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
            created = true;
        else if (errno == EEXIST)
            fd = ::openat(dirfd, path.c_str(), flags);
    }
    if (fd < 0) return AppendFailure{Stage::Open, os_error_text(errno)};
    Fd file(fd);

    struct stat st;
    if (::fstat(fd, &st) != 0) return AppendFailure{Stage::Write, os_error_text(errno)};
    if (!S_ISREG(st.st_mode)) return AppendFailure{Stage::Open, os_error_text(EINVAL)};
    const off_t before = st.st_size;
    auto fail = [&](std::string text) {
        // Cut the file back so that no partial or unsynced bytes stay behind.
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
        return AppendFailure{Stage::Write, std::move(text)};
    };

    std::string joined;  // a line feed ending the torn last line, then `bytes`
    if (whole_lines && before > 0) {
        char last = '\n';
        ssize_t r;
        do {
            r = ::pread(fd, &last, 1, before - 1);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return AppendFailure{Stage::Write, os_error_text(errno)};
        if (r == 1 && last != '\n') {
            joined.reserve(bytes.size() + 1);
            joined.push_back('\n');
            joined.append(bytes);
            bytes = joined;
        }
    }

    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(os_error_text(errno));
    if ((size_t)n != bytes.size())
        return fail("short write (" + std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes)");
    if (::fdatasync(fd) != 0) return fail(os_error_text(errno));
    if (created)
        if (int e = sync_dir(); e != 0) return fail(os_error_text(e));
    return std::nullopt;
}

}  // namespace

std::optional<AppendFailure> durable_append(const std::string& dir, std::string_view name, std::string_view bytes,
                                            bool whole_lines) {
    using Stage = AppendFailure::Stage;
    if (!is_plain_name(name)) return AppendFailure{Stage::Open, os_error_text(EINVAL)};
    if (has_nul(dir)) return AppendFailure{Stage::Open, std::string(kNulInPath)};
    return append_whole(AT_FDCWD, join(dir, name), bytes, whole_lines, [&]() -> int {
        int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return errno;
        Fd d(dfd);
        return ::fsync(dfd) != 0 ? errno : 0;
    });
}

std::optional<AppendFailure> durable_append_at(int dirfd, std::string_view name, std::string_view bytes,
                                               bool whole_lines) {
    using Stage = AppendFailure::Stage;
    if (!is_plain_name(name)) return AppendFailure{Stage::Open, os_error_text(EINVAL)};
    return append_whole(dirfd, std::string(name), bytes, whole_lines,
                        [&]() -> int { return ::fsync(dirfd) != 0 ? errno : 0; });
}

std::optional<FileError> write_atomic_at(int dirfd, std::string_view name_view, std::string_view bytes) {
    if (!is_plain_name(name_view)) return bad_name(name_view);
    const std::string name(name_view);
    // An existing regular file lends the new one its identity; anything else at the name is simply replaced.
    struct stat old;
    const bool replaces = ::fstatat(dirfd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    const std::string tmp = temp_name_for(name);
    // Private until it has the target's permission bits.
    int fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, replaces ? 0600 : 0666);
    if (fd < 0) return os_error(errno);
    std::optional<FileError> err;
    if (replaces) err = take_identity(fd, old);
    if (!err) err = write_all(fd, bytes.data(), bytes.size());
    if (!err && ::fsync(fd) != 0) err = os_error(errno);
    if (::close(fd) != 0 && !err) err = os_error(errno);
    if (!err) err = place_at(dirfd, tmp, name, true);
    if (err) ::unlinkat(dirfd, tmp.c_str(), 0);
    return err;
}

std::optional<FileError> write_atomic(const std::string& path, std::string_view bytes) {
    if (has_nul(path)) return nul_error();
    Fd dir;
    std::string name;
    if (auto e = open_parent(path, dir, name)) return e;
    return write_atomic_at(dir.fd, name, bytes);
}

std::optional<CopyError> copy_atomic_at(const std::string& from, int dirfd, std::string_view name, bool replace) {
    if (has_nul(from)) return CopyError{CopyFailure::Source, nul_error()};
    if (!is_plain_name(name)) return CopyError{CopyFailure::Target, bad_name(name)};
    Fd source;
    if (auto e = open_source(from, source)) return CopyError{CopyFailure::Source, *e};
    return copy_into(source.fd, dirfd, std::string(name), replace);
}

std::optional<CopyError> copy_atomic(const std::string& from, const std::string& to, bool replace) {
    if (has_nul(from)) return CopyError{CopyFailure::Source, nul_error()};
    if (has_nul(to)) return CopyError{CopyFailure::Target, nul_error()};
    Fd source;
    if (auto e = open_source(from, source)) return CopyError{CopyFailure::Source, *e};
    Fd dir;
    std::string name;
    if (auto e = open_parent(to, dir, name)) return CopyError{CopyFailure::Target, *e};
    return copy_into(source.fd, dir.fd, name, replace);
}

}  // namespace kelvo_core::files
