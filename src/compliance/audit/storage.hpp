// The audit file store: one JSON Lines file per UTC day, "{storage}/audit_logs/{%Y-%m-%d}.jsonl", each line one
// audit event with its chain hashes filled. File names come from the event date only, so every path stays inside
// the audit_logs directory.
//
// Durability: each line is written with one write(2) on an O_APPEND descriptor and the file is fdatasync'ed before
// the save reports success; creating a day file also fsyncs the audit_logs directory. A failed or short write, or a
// failed sync, cuts the file back to its length before the save, so a refused event leaves no trace in the file.
// A day file that does not end in a line feed (torn by a crash or a copy) gets one before the event, so a saved
// event is always a whole line; the torn line itself stays a damaged line, which verification reports. A day file
// that is a symbolic link or not a regular file is never written (as the readers never read it), and the audit_logs
// directory is entered below the storage directory without following a symbolic link: one planted there (before the
// module starts or swapped in later) fails the save with "open file: " and ELOOP's text, and the readers find no
// day files behind it.
// The store serves one writer: a second module appending to the same directory is not coordinated, and the
// verification below then reports the interleaved chain as broken.
#pragma once

#include "compliance/types.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_compliance::audit {

inline constexpr std::string_view kAuditDirName = "audit_logs";

// The last chained event found in an existing store: its event_hash and timestamp.
struct Tail {
    std::string event_hash;
    std::optional<UtcDateTime> timestamp;
};

// Outcome of checking one audit line: the line's previous_hash and event_hash when it is a JSON object carrying
// both as strings, the event hash a 64-digit lower-case hex text, and the line hashes to that event hash.
struct LineCheck {
    bool parsed = false;  // a JSON object with string previous_hash and event_hash members
    bool ok = false;      // parsed, and the line hashes to its event_hash
    std::string_view previous_hash;
    std::string_view event_hash;
};
LineCheck check_line(std::string_view line);

class FileStorage {
public:
    explicit FileStorage(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path audit_dir() const { return dir_ / kAuditDirName; }
    std::filesystem::path file_for(UtcDateTime t) const;

    // Writes the event as one line (hashes as the event carries them). Errors: SerializationError, StorageError
    // "open file: {}" / "write event: {}".
    std::optional<ComplianceError> save_event(const AuditEvent& event) const;
    // Appends `line` (ending in a line feed) to the day file of `t`, durably, or cuts the file back on failure.
    std::optional<ComplianceError> append_line(UtcDateTime t, std::string_view line) const;

    // The last line of the latest day file that parses as an audit event (earlier lines and files when the last
    // ones do not), or nothing for a store without one. Never fails: unreadable files are skipped.
    std::optional<Tail> read_tail() const;
    // True when the day files, read in name (date) order and line by line, form one intact chain starting at ""
    // and ending at `last_hash`. Any unreadable, malformed, edited, reordered, missing or extra line gives false.
    bool verify_files(std::string_view last_hash) const;

private:
    std::filesystem::path dir_;
};

}  // namespace kelvo_compliance::audit
