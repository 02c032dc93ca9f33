/*
 * Writes a trajectory recorder as indented JSON by hand and saves it to disk. serialize emits the
 * fixed header fields, then each bar through append_bar, and ends with a null summary. append_bar
 * nests an action's arguments through append_pretty at the matching depth. flush checks the path
 * and any existing target with lstat before handing serialize's text to write_atomic.
 */
#include "llm/trading/trajectory.hpp"

#include "core/json/float_writer.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvo_llm::trading {

namespace {

using kelvo_core::json::append_float;
using kelvo_core::json::append_string;

// Two spaces per nesting level; level is a depth, not a column.
void indent(std::string& out, int level) { out.append((size_t)level * 2, ' '); }

// The caller has already placed the value's first character. Children go on their own lines at
// level + 1 and the closing bracket at level.
void append_pretty(std::string& out, const nlohmann::ordered_json& v, int level) {
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::null: out += "null"; return;
        case nlohmann::ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case nlohmann::ordered_json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return;
        case nlohmann::ordered_json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
        case nlohmann::ordered_json::value_t::number_float: append_float(out, v.get<double>()); return;
        case nlohmann::ordered_json::value_t::string: append_string(out, v.get_ref<const std::string&>()); return;
        case nlohmann::ordered_json::value_t::array: {
            // Empty containers stay on one line as [] or {}.
            if (v.empty()) { out += "[]"; return; }
            out += "[\n";
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ",\n";
                first = false;
                indent(out, level + 1);
                append_pretty(out, item, level + 1);
            }
            out += '\n';
            indent(out, level);
            out += ']';
            return;
        }
        case nlohmann::ordered_json::value_t::object: {
            if (v.empty()) { out += "{}"; return; }
            out += "{\n";
            bool first = true;
            // ordered_json keeps insertion order, so keys come out in the order they were stored.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ",\n";
                first = false;
                indent(out, level + 1);
                append_string(out, it.key());
                out += ": ";
                append_pretty(out, it.value(), level + 1);
            }
            out += '\n';
            indent(out, level);
            out += '}';
            return;
        }
        // Any type not handled above, such as binary or discarded, is written as null.
        default: out += "null"; return;
    }
}

void append_bar(std::string& out, const TrajectoryBar& b) {
    // The literal indentation places bars at depth 2 inside the bars array: four spaces before the
    // braces and six before the fields.
    out += "    {\n      \"bar_id\": ";
    out += std::to_string(b.bar_id);
    out += ",\n      \"ts\": ";
    out += std::to_string(b.ts);
    out += ",\n      \"thought\": ";
    append_string(out, b.thought);
    out += ",\n      \"action\": ";
    if (b.action) {
        out += "{\n        \"tool\": ";
        append_string(out, b.action->tool);
        out += ",\n        \"args\": ";
        // Level 4 puts the args' closing bracket at eight spaces, in line with "tool" and "args",
        // and its children at ten.
        append_pretty(out, b.action->args, 4);
        out += "\n      }";
    } else {
        out += "null";
    }
    out += ",\n      \"observation\": ";
    if (b.observation) append_string(out, *b.observation);
    else out += "null";
    out += ",\n      \"reward\": ";
    append_float(out, b.reward);
    out += ",\n      \"cum_pnl\": ";
    append_float(out, b.cum_pnl);
    out += "\n    }";
}

}  // namespace

// The run id is derived from the seed, so seed 42 gives run-42; set_run_id can replace it later.
TrajectoryRecorder::TrajectoryRecorder(uint64_t seed, std::string instrument, std::string provider, std::string model)
    : run_id_("run-" + std::to_string(seed)),
      instrument_(std::move(instrument)),
      provider_(std::move(provider)),
      model_(std::move(model)),
      seed_(seed) {}

std::string TrajectoryRecorder::serialize() const {
    std::string out;
    // Reserves a rough size of 256 bytes plus 200 per bar to limit reallocations; longer output
    // still grows the string.
    out.reserve(256 + bars_.size() * 200);
    out += "{\n  \"version\": ";
    append_string(out, version_);
    out += ",\n  \"run_id\": ";
    append_string(out, run_id_);
    out += ",\n  \"instrument\": ";
    append_string(out, instrument_);
    out += ",\n  \"provider\": ";
    append_string(out, provider_);
    out += ",\n  \"model\": ";
    append_string(out, model_);
    out += ",\n  \"seed\": ";
    out += std::to_string(seed_);
    out += ",\n  \"bars\": ";
    if (bars_.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (size_t i = 0; i < bars_.size(); ++i) {
            if (i) out += ",\n";
            append_bar(out, bars_[i]);
        }
        out += "\n  ]";
    }
    // summary is always written as null.
    out += ",\n  \"summary\": null\n}";
    return out;
}

std::optional<kelvo_core::files::FileError> TrajectoryRecorder::flush(const std::string& path) const {
    using kelvo_core::files::FileError;
    // An empty path is reported with ENOENT, like a path that does not exist.
    if (path.empty()) return kelvo_core::files::os_error(ENOENT);
    // A NUL byte would cut the path short at c_str(), so it is refused before any system call.
    if (path.find('\0') != std::string::npos) return FileError{0, std::string(kelvo_core::files::kNulInPath)};
    struct stat st;
    // lstat does not follow links, so a symbolic link is reported as a link rather than checked
    // through its target.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            const char* what = S_ISDIR(st.st_mode)   ? "a directory"
                               : S_ISLNK(st.st_mode) ? "a symbolic link"
                               : S_ISFIFO(st.st_mode) ? "a FIFO"
                                                      : "not a regular file";
            return FileError{0, "target is " + std::string(what) + ": " + path};
        }
    } else if (errno != ENOENT) {
        return kelvo_core::files::os_error(errno);
    }
    // serialize runs only after every check has passed, so a refused path costs no serialisation.
    return kelvo_core::files::write_atomic(path, serialize());
}

}  // namespace kelvo_llm::trading
