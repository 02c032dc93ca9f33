#include "compliance/audit/storage.hpp"

#include "compliance/audit/log.hpp"
#include "core/files/confined.hpp"
#include "compliance/json_text.hpp"
#include "core/hash/sha256.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kelvo_compliance::audit {

namespace files = kelvo_core::files;

namespace {

// Day-file names: "YYYY-MM-DD.jsonl" and nothing else.
bool is_day_file_name(const char* name) {
    static const char kShape[] = "dddd-dd-dd.jsonl";
    size_t n = std::strlen(name);
    if (n != sizeof kShape - 1) return false;
    for (size_t i = 0; i < n; ++i) {
        if (kShape[i] == 'd') {
            if (name[i] < '0' || name[i] > '9') return false;
        } else if (name[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

// The audit directory "audit_logs" of the storage directory `root`, entered without following a symbolic link planted
// as it (ELOOP): the root is the user's own setting, everything below it may have been tampered with.
std::optional<files::FileError> open_audit_dir(const std::filesystem::path& root, files::Fd& out) {
    return files::open_dir_below(root.string(), kAuditDirName, false, out);
}

// The day files of the audit directory open at `dirfd`, in name order; false when the directory cannot be read.
bool list_day_files(int dirfd, std::vector<std::string>& names) {
    int fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    while (dirent* e = ::readdir(d))
        if (is_day_file_name(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

// ---- A strict JSON recogniser (RFC 8259 grammar, depth-limited) that records where the top-level members
// previous_hash and event_hash sit. Written by hand because verification runs it over every line of the store and
// needs the byte positions of one member, which DOM and SAX parsers do not give. ----
class Scanner {
public:
    Scanner(const char* p, const char* end) : p_(p), begin_(p), end_(end) {}

    // Whole line: one object and nothing after it but blanks.
    bool top_level(LineCheck& out, size_t& hash_begin, size_t& hash_end) {
        ws();
        if (!eat('{')) return false;
        ws();
        if (eat('}')) return false;  // an event has members
        bool seen_prev = false, seen_hash = false;
        for (;;) {
            ws();
            const char* ks = p_;
            if (!string()) return false;
            std::string_view key(ks + 1, (size_t)(p_ - ks - 2));
            ws();
            if (!eat(':')) return false;
            ws();
            const char* vs = p_;
            if (!value(1)) return false;
            bool is_prev = key == "previous_hash", is_hash = key == "event_hash";
            if (is_prev || is_hash) {
                if (*vs != '"') return false;
                std::string_view content(vs + 1, (size_t)(p_ - vs - 2));
                if (is_prev) {
                    if (seen_prev) return false;
                    seen_prev = true;
                    out.previous_hash = content;
                } else {
                    if (seen_hash) return false;
                    seen_hash = true;
                    out.event_hash = content;
                    hash_begin = (size_t)(vs - begin_) + 1;
                    hash_end = (size_t)(p_ - begin_) - 1;
                }
            }
            ws();
            if (eat(',')) continue;
            if (eat('}')) break;
            return false;
        }
        ws();
        return p_ == end_ && seen_prev && seen_hash;
    }

private:
    static constexpr int kMaxDepth = 64;

    bool eat(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    }
    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool string() {
        if (!eat('"')) return false;
        while (p_ < end_) {
            unsigned char c = (unsigned char)*p_++;
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (p_ >= end_) return false;
                char e = *p_++;
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i)
                        if (p_ >= end_ || !hex(*p_++)) return false;
                } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                    return false;
                }
            }
        }
        return false;
    }
    bool digits() {
        const char* s = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ > s;
    }
    bool number() {
        eat('-');
        if (eat('0')) {
            if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return false;
        } else if (!digits()) {
            return false;
        }
        if (eat('.') && !digits()) return false;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool literal(const char* word) {
        size_t n = std::strlen(word);
        if ((size_t)(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }
    bool value(int depth) {
        if (p_ >= end_) return false;
        switch (*p_) {
            case '"': return string();
            case '{': {
                if (depth >= kMaxDepth) return false;
                ++p_;
                ws();
                if (eat('}')) return true;
                for (;;) {
                    ws();
                    if (!string()) return false;
                    ws();
                    if (!eat(':')) return false;
                    ws();
                    if (!value(depth + 1)) return false;
                    ws();
                    if (eat(',')) continue;
                    return eat('}');
                }
            }
            case '[': {
                if (depth >= kMaxDepth) return false;
                ++p_;
                ws();
                if (eat(']')) return true;
                for (;;) {
                    ws();
                    if (!value(depth + 1)) return false;
                    ws();
                    if (eat(',')) continue;
                    return eat(']');
                }
            }
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    const char* p_;
    const char* begin_;
    const char* end_;
};

bool is_hash_text(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Reads the whole of a regular file opened at `fd` chunk by chunk, handing each complete line (without its line
// feed) to `on_line`; returns false when reading fails, a line exceeds the limit, `on_line` refuses a line, or the
// file does not end with a line feed.
constexpr size_t kMaxLine = 1 << 20;

template <class OnLine>
bool for_each_line(int fd, OnLine&& on_line) {
    std::vector<char> buf(1 << 20);
    std::string carry;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        const char* p = buf.data();
        const char* end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
            if (!nl) {
                carry.append(p, end);
                if (carry.size() > kMaxLine) return false;
                break;
            }
            if (!carry.empty()) {
                carry.append(p, nl);
                if (carry.size() > kMaxLine || !on_line(std::string_view(carry))) return false;
                carry.clear();
            } else if (!on_line(std::string_view(p, (size_t)(nl - p)))) {
                return false;
            }
            p = nl + 1;
        }
    }
    return carry.empty();
}

}  // namespace

LineCheck check_line(std::string_view line) {
    LineCheck out;
    if (line.size() > kMaxLine) return out;
    size_t hb = 0, he = 0;
    Scanner s(line.data(), line.data() + line.size());
    if (!s.top_level(out, hb, he)) return out;
    out.parsed = true;
    if (!is_hash_text(out.event_hash)) return out;
    kelvo_core::hash::Sha256 h;
    h.update(line.substr(0, hb));
    h.update(line.substr(he));
    h.update(out.previous_hash);
    out.ok = kelvo_core::hash::hex(h.finish()) == out.event_hash;
    return out;
}

std::filesystem::path FileStorage::file_for(UtcDateTime t) const {
    return audit_dir() / (json::date_text(json::date_of(t)) + ".jsonl");
}

std::optional<ComplianceError> FileStorage::save_event(const AuditEvent& event) const {
    std::string line = to_json(event);
    line.push_back('\n');
    return append_line(event.timestamp, line);
}

std::optional<ComplianceError> FileStorage::append_line(UtcDateTime t, std::string_view line) const {
    // A day file whose last line was torn (a writer stopped half way, a damaged copy) gets a line feed first, so the
    // new event is a whole line of its own that the readers find; the torn line stays as it is, a damaged line.
    files::Fd dir;
    if (auto e = open_audit_dir(dir_, dir)) return ComplianceError::storage("open file: " + e->message);
    auto failure = files::durable_append_at(dir.fd, json::date_text(json::date_of(t)) + ".jsonl", line,
                                            /*whole_lines=*/true);
    if (!failure) return std::nullopt;
    const char* what = failure->stage == files::AppendFailure::Stage::Open ? "open file: " : "write event: ";
    return ComplianceError::storage(what + failure->text);
}

std::optional<Tail> FileStorage::read_tail() const {
    files::Fd dir;
    std::vector<std::string> names;
    if (open_audit_dir(dir_, dir) || !list_day_files(dir.fd, names)) return std::nullopt;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        files::Fd file;
        if (files::open_regular_at(dir.fd, *it, file)) continue;
        const int fd = file.fd;
        // Read backwards block by block; the first parsable line from the end wins.
        struct stat st;
        if (::fstat(fd, &st) != 0) continue;
        off_t pos = st.st_size;
        std::string tail;  // bytes after `pos` not yet split into lines
        constexpr size_t kBlock = 1 << 16;
        std::vector<char> buf(kBlock);
        for (;;) {
            // Try every complete line in `tail` from the end (the last segment counts as a line too).
            size_t end = tail.size();
            while (end > 0) {
                size_t nl = tail.rfind('\n', end - 1);
                if (nl == std::string::npos && pos > 0) break;  // the line may start in an earlier block
                size_t start = nl == std::string::npos ? 0 : nl + 1;
                std::string_view line(tail.data() + start, end - start);
                LineCheck c = check_line(line);
                if (c.parsed) {
                    Tail t;
                    t.event_hash = std::string(c.event_hash);
                    // The event time, when the line has a readable one: later events never go before it.
                    size_t k = line.find("\"timestamp\":\"");
                    if (k != std::string_view::npos) {
                        size_t s = k + 13, e = line.find('"', s);
                        if (e != std::string_view::npos) {
                            kelvo_core::UtcDateTimeParse p = kelvo_core::parse_rfc3339_datetime(line.substr(s, e - s));
                            if (p.ok) t.timestamp = p.value;
                        }
                    }
                    return t;
                }
                if (nl == std::string::npos) {
                    end = 0;
                    break;
                }
                end = nl;
            }
            tail.resize(end);
            if (pos == 0 || tail.size() > kMaxLine) break;
            size_t want = (size_t)std::min<off_t>(pos, (off_t)kBlock);
            pos -= (off_t)want;
            ssize_t got = ::pread(fd, buf.data(), want, pos);
            if (got != (ssize_t)want) break;
            tail.insert(0, buf.data(), want);
        }
    }
    return std::nullopt;
}

bool FileStorage::verify_files(std::string_view last_hash) const {
    files::Fd dir;
    std::vector<std::string> names;
    if (open_audit_dir(dir_, dir) || !list_day_files(dir.fd, names)) return false;
    std::string expected;  // the very first line has an empty previous hash
    for (const std::string& name : names) {
        files::Fd file;
        if (files::open_regular_at(dir.fd, name, file)) return false;
        bool ok = for_each_line(file.fd, [&](std::string_view line) {
            LineCheck c = check_line(line);
            if (!c.ok || c.previous_hash != expected) return false;
            expected.assign(c.event_hash);
            return true;
        });
        if (!ok) return false;
    }
    return expected == last_hash;
}

}  // namespace kelvo_compliance::audit
