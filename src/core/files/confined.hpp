// Files that components store below a base directory of their own: names that may not leave that directory, writes
// that land whole or not at all (a temporary file in the target's directory, flushed to disk, then renamed over the
// target; no temporary file outlives a call, whether it succeeds or fails), and durable appends to log files.
// Data directories are shared with other programs and may be tampered with: writers never follow a symbolic link
// planted below their base directory (directories are walked and files opened with O_NOFOLLOW), append only to
// regular files, and a replaced file keeps its permission bits (and its owner where the system permits).
// Replacing through a rename gives the path a new file, so other hard links to the old one keep the old content:
// that is the price of a write that is never seen half done, and no writer here tries to keep such links.
// Error texts are the operating system's description and number, "No such file or directory (os error 2)"; a path
// holding a NUL character never reaches the system and gives "file name contained an unexpected NUL byte".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_core::files {

struct FileError {
    int code = 0;         // errno; 0 for a refusal made here (NUL in a path)
    std::string message;  // the text form described above
};

inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// "{strerror} (os error {code})".
std::string os_error_text(int code);
FileError os_error(int code);

// A single directory entry name that stays inside its directory: not empty, not "." or "..", without "/", "\" or NUL.
bool is_plain_name(std::string_view name);
// A relative key whose "/"-separated parts never climb out of the base: not absolute, no ".." part, no "\" or NUL.
bool is_confined_key(std::string_view key);

// `base` joined with the relative `rest` ("" stands for the current directory, so "" + "a" is "a").
std::string join(std::string_view base, std::string_view rest);
// The directory part of a path ("" when there is none).
std::string parent_of(std::string_view path);

// Creates `dir` and every missing ancestor; an existing directory is fine, "" is the current directory.
std::optional<FileError> create_dir_all(const std::string& dir);
// Creates exactly `dir` (its parent must exist); an existing entry gives EEXIST.
std::optional<FileError> create_dir_new(const std::string& dir);

struct FileInfo {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    bool is_dir = false;
};
// Information of `path` (links followed when `follow`).
std::optional<FileInfo> stat_path(const std::string& path, bool follow, FileError* error = nullptr);

// Closes a descriptor on every path.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd();
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    explicit operator bool() const { return fd >= 0; }
};

// Opens the directory `base`/`rel` for use with the *at functions below. Every part of the relative `rel` must be a
// directory and not a symbolic link (ELOOP or ENOTDIR otherwise), so nothing reached through the descriptor lies
// outside `base`; `base` itself is taken as the caller gives it. With `create`, missing parts (and a missing base
// with its ancestors) are made (mode 0777 before the umask). `rel` must be a confined key (is_confined_key) or "" for `base` itself; EINVAL otherwise.
std::optional<FileError> open_dir_below(const std::string& base, std::string_view rel, bool create, Fd& out);

// Opens the regular file `name` of the directory `dirfd` for reading, never through a symbolic link; a name that
// is not a regular file gives EINVAL's text (ELOOP for a link).
std::optional<FileError> open_regular_at(int dirfd, std::string_view name, Fd& out);

// The name of a temporary file for `name` in the same directory: hidden, unique within the process and across
// processes, and never longer than NAME_MAX bytes, however long `name` is.
std::string temp_name_for(std::string_view name);

// Writes `bytes` to `path` through a temporary file in the same directory: write, fsync, rename. An existing regular
// file at `path` lends the new one its permission bits and, where permitted, its owner and group.
std::optional<FileError> write_atomic(const std::string& path, std::string_view bytes);
// The same for the entry `name` (a plain name) of the directory `dirfd`.
std::optional<FileError> write_atomic_at(int dirfd, std::string_view name, std::string_view bytes);

struct AppendFailure {
    enum class Stage { Open, Write } stage;
    std::string text;  // the operating system's error text, or the short-write count
};
// Appends `bytes` to dir/name durably: one write(2) on an O_APPEND descriptor (a short write is a failure), then
// fdatasync of the file, and fsync of `dir` when this call created the file (mode 0666 before the umask). On any
// failure after opening, the file is cut back to its length before the call. A `name` that is not a plain name
// (is_plain_name) is refused at the Open stage with EINVAL's text; so is an entry that is not a regular file, and a
// symbolic link gives ELOOP's text (the link is never followed).
// With `whole_lines`, the file is a log of lines: when it does not end in a line feed (a writer that stopped half way
// through a line, a torn copy), one is written first, in the same write(2), so the appended bytes always start a
// line of their own and never join the torn one.
std::optional<AppendFailure> durable_append(const std::string& dir, std::string_view name, std::string_view bytes,
                                            bool whole_lines = false);
// The same for the entry `name` of the directory `dirfd` (opened with open_dir_below, say), so that the file is
// reached through that directory and no path is walked again.
std::optional<AppendFailure> durable_append_at(int dirfd, std::string_view name, std::string_view bytes,
                                               bool whole_lines = false);

enum class CopyFailure { Source, Target, Exists };
struct CopyError {
    CopyFailure where = CopyFailure::Target;
    FileError error;
};
// Copies `from` to `to` through a temporary file in `to`'s directory. Only a regular file is copied (`from` may be a
// symbolic link to one): anything else is refused as Source before a byte of it is read, with EINVAL's text (EISDIR's
// for a directory), and opening it never waits for a FIFO's writer. With `replace` false an existing `to` is kept
// and the copy reports Exists (the check and the placement are one step, so a file that appears meanwhile is kept too).
// The copy has the permission bits of `from`; when it replaces a regular file, only those bits that file has too,
// and that file's owner and group where permitted.
std::optional<CopyError> copy_atomic(const std::string& from, const std::string& to, bool replace);
// The same with the target given as the entry `name` (a plain name) of the directory `dirfd`.
std::optional<CopyError> copy_atomic_at(const std::string& from, int dirfd, std::string_view name, bool replace);

}  // namespace kelvo_core::files
