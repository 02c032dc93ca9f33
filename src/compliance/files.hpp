// Safe file writing for the compliance store: names confined to their directory and durable appends.
// (This belongs in a shared place for every component that stores files; it lives here until one exists.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_compliance::files {

// A single path component that stays inside its directory: not empty, not "." or "..", no "/" and no NUL.
bool is_confined_name(std::string_view name);

// "{strerror} (os error {errno})".
std::string os_error_text(int err);

struct AppendFailure {
    enum class Stage { Open, Write } stage;
    std::string text;  // the operating system's error text, or the short-write count
};

// Appends `bytes` to dir/name durably: one write(2) on an O_APPEND descriptor (a short write is a failure), then
// fdatasync of the file, and fsync of `dir` when this call created the file (mode 0666 before the umask). On any
// failure after opening, the file is cut back to its length before the call. `name` must be confined.
std::optional<AppendFailure> durable_append(const std::filesystem::path& dir, std::string_view name,
                                            std::string_view bytes);

}  // namespace kelvo_compliance::files
