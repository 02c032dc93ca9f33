// Reading the configuration records. The reader follows one set of rules for every record: a table whose keys are
// visited in ascending byte order (unknown keys skipped, the first failing value ends the reading), or an array of
// the fields' values in declaration order. Failures carry the key path from the top level down.
#include "llm/config.hpp"

#include "core/text/float_text.hpp"
#include "llm/json.hpp"
#include "net/url.hpp"

#include <algorithm>
#include <limits>

namespace kelvo_llm {

using Value = nlohmann::ordered_json;

// For a validation error the field path and the message are joined with one space, e.g.
// "validation: backends[0].model model is empty".
std::string ConfigError::display() const {
    if (kind_ == Kind::Parse) return "config parse error: " + a_;
    return "validation: " + a_ + " " + b_;
}

// Each ASCII capital becomes lower case and, unless it is the key's first byte, is preceded by an
// underscore; all other bytes, non-ASCII ones included, are kept, so "max_Retries" becomes
// "max__retries" and snake_case keys are unchanged.
std::string normalise_key(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 4);
    bool first = true;
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
            if (!first) out += '_';
            out += (char)(c - 'A' + 'a');
        } else {
            out += c;
        }
        first = false;
    }
    return out;
}

namespace {

// A reading failure; as it returns outward, each enclosing read_record puts its key at the front
// of path.
struct ReadError {
    std::string message;
    std::vector<std::string> path;  // innermost key last
};

using Fail = std::optional<ReadError>;

// The path starts empty and is filled in by the callers above.
Fail fail(std::string message) { return ReadError{std::move(message), {}}; }

// How the reader names a found value in "invalid type: {}, expected {}".
std::string unexpected(const Value& v) {
    switch (v.type()) {
        case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Value::value_t::number_float: return "floating point `" + kelvo_core::text::debug(v.get<double>()) + "`";
        case Value::value_t::string: return "string " + kelvo_core::text::debug_quoted(v.get_ref<const std::string&>());
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "unit value";
    }
}

Fail invalid_type(const Value& v, std::string_view expected) {
    return fail("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}

Fail read_string(const Value& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

Fail read_secret(const Value& v, kelvo_net::Secret& out) {
    std::string s;
    if (auto e = read_string(v, s)) return e;
    out = kelvo_net::Secret(std::move(s));
    return std::nullopt;
}

// Accepts any JSON integer within U's range. A negative or too large one gives "invalid value"; a
// float, string or other kind gives "invalid type". For example, -1 for a u32 field reads "invalid
// value: integer `-1`, expected u32".
template <class U>
Fail read_unsigned(const Value& v, U& out, std::string_view kind) {
    if (v.is_number_unsigned()) {
        uint64_t x = v.get<uint64_t>();
        if (x > std::numeric_limits<U>::max())
            return fail("invalid value: integer `" + std::to_string(x) + "`, expected " + std::string(kind));
        out = (U)x;
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        int64_t x = v.get<int64_t>();
        if (x < 0 || (uint64_t)x > std::numeric_limits<U>::max())
            return fail("invalid value: integer `" + std::to_string(x) + "`, expected " + std::string(kind));
        out = (U)x;
        return std::nullopt;
    }
    return invalid_type(v, kind);
}

// Any JSON number is accepted and converted to float; other kinds fail as invalid type.
Fail read_f32(const Value& v, float& out) {
    if (v.is_number_float()) out = (float)v.get<double>();
    else if (v.is_number_unsigned()) out = (float)v.get<uint64_t>();
    else if (v.is_number_integer()) out = (float)v.get<int64_t>();
    else return invalid_type(v, "f32");
    return std::nullopt;
}

Fail read_bool(const Value& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

// Sets the optional only when a string is present; a value of another kind fails rather than
// leaving it empty.
Fail read_opt_string(const Value& v, std::optional<std::string>& out) {
    std::string s;
    if (auto e = read_string(v, s)) return e;
    out = std::move(s);
    return std::nullopt;
}

// A record: its name, its fields in declaration order, and which of them are required.
template <class T>
struct Field {
    // Compared exactly with the table's keys, so keys below the top level are not normalised.
    const char* name;
    // Writes the field's value into the record, or returns the failure.
    Fail (*read)(const Value&, T&);
    // Checked after all keys in the table form, or by position in the array form.
    bool required;
};

// Keys of a table in ascending byte order.
std::vector<std::pair<std::string, const Value*>> sorted_items(const Value& table) {
    std::vector<std::pair<std::string, const Value*>> items;
    // Pointers into table, used only while the table is alive.
    for (auto it = table.begin(); it != table.end(); ++it) items.emplace_back(it.key(), &it.value());
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return items;
}

template <class T, size_t N>
Fail read_record(const Value& v, T& out, const char* record, const Field<T> (&fields)[N]) {
    if (v.is_object()) {
        // Marks the fields whose keys appeared, for the required check below.
        bool seen[N] = {};
        for (const auto& [key, value] : sorted_items(v)) {
            for (size_t i = 0; i < N; ++i) {
                // A key that matches no field is skipped.
                if (key != fields[i].name) continue;
                if (auto e = fields[i].read(*value, out)) {
                    // Prefixing here builds the path outer key first: a wrong type at
                    // retry.max_retries ends with path {"retry", "max_retries"}, shown as "in
                    // `retry.max_retries`".
                    e->path.insert(e->path.begin(), key);
                    return e;
                }
                seen[i] = true;
            }
        }
        for (size_t i = 0; i < N; ++i) {
            // Required fields are checked only after every key has been read, so an earlier bad
            // value is reported instead of a missing field.
            if (fields[i].required && !seen[i]) return fail("missing field `" + std::string(fields[i].name) + "`");
        }
        return std::nullopt;
    }
    if (v.is_array()) {
        // The array form is positional; extra elements fail before any element is read.
        if (v.size() > N)
            return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        for (size_t i = 0; i < N; ++i) {
            if (i < v.size()) {
                // Element failures get no key added to the path.
                if (auto e = fields[i].read(v[i], out)) return e;
            } else if (fields[i].required) {
                return fail("invalid length " + std::to_string(i) + ", expected struct " + record + " with " +
                            std::to_string(N) + " elements");
            }
        }
        return std::nullopt;
    }
    // Strings, numbers, booleans and null fail here as invalid type.
    return invalid_type(v, std::string("struct ") + record);
}

// Declaration order is also the array form's order of positions. Only base_url, api_key and model
// are required; name keeps "primary" when absent.
const Field<BackendConfig> kBackendFields[] = {
    {"name", [](const Value& v, BackendConfig& c) { return read_string(v, c.name); }, false},
    {"base_url", [](const Value& v, BackendConfig& c) { return read_string(v, c.base_url); }, true},
    {"api_key", [](const Value& v, BackendConfig& c) { return read_secret(v, c.api_key); }, true},
    {"model", [](const Value& v, BackendConfig& c) { return read_string(v, c.model); }, true},
    {"max_tokens", [](const Value& v, BackendConfig& c) { return read_unsigned(v, c.max_tokens, "u32"); }, false},
    {"temperature", [](const Value& v, BackendConfig& c) { return read_f32(v, c.temperature); }, false},
    {"timeout_secs", [](const Value& v, BackendConfig& c) { return read_unsigned(v, c.timeout_secs, "u64"); }, false},
};

// Required fields of a back-end entry given as a table are checked once all its keys have been visited, in the
// order base_url, api_key, model; read_record checks them in declaration order, which is the same.
Fail read_backend(const Value& v, BackendConfig& out) { return read_record(v, out, "BackendConfig", kBackendFields); }

// All fields are optional; absent keys keep RetryConfig's defaults.
const Field<RetryConfig> kRetryFields[] = {
    {"max_retries", [](const Value& v, RetryConfig& c) { return read_unsigned(v, c.max_retries, "u32"); }, false},
    {"initial_backoff_ms", [](const Value& v, RetryConfig& c) { return read_unsigned(v, c.initial_backoff_ms, "u64"); },
     false},
    {"max_backoff_ms", [](const Value& v, RetryConfig& c) { return read_unsigned(v, c.max_backoff_ms, "u64"); }, false},
};

const Field<ExplainConfig> kExplainFields[] = {
    {"record_decisions", [](const Value& v, ExplainConfig& c) { return read_bool(v, c.record_decisions); }, false},
    {"store_path", [](const Value& v, ExplainConfig& c) { return read_opt_string(v, c.store_path); }, false},
};

// Builds the list aside and replaces c.backends only when every entry has been read; failures
// inside an entry carry no index in their path.
Fail read_backends(const Value& v, LLMConfig& c) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<BackendConfig> out;
    for (const Value& item : v) {
        BackendConfig b;
        if (auto e = read_backend(item, b)) return e;
        out.push_back(std::move(b));
    }
    c.backends = std::move(out);
    return std::nullopt;
}

// Every top-level field is optional here; validate() later demands at least one back end.
const Field<LLMConfig> kConfigFields[] = {
    {"backends", &read_backends, false},
    {"backend",
     [](const Value& v, LLMConfig& c) -> Fail {
         BackendConfig b;
         if (auto e = read_backend(v, b)) return e;
         c.backend = std::move(b);
         return std::nullopt;
     },
     false},
    {"retry", [](const Value& v, LLMConfig& c) { return read_record(v, c.retry, "RetryConfig", kRetryFields); }, false},
    {"explain", [](const Value& v, LLMConfig& c) { return read_record(v, c.explain, "ExplainConfig", kExplainFields); },
     false},
};

// The configuration tree has no form for null and for integers above the signed 64-bit range.
std::optional<std::string> unrepresentable(const Value& v) {
    // Checked at any depth, so a null inside an array or table is rejected too.
    if (v.is_null()) return "unsupported unit type";
    // E.g. 9223372036854775808, one above INT64_MAX, fails; smaller unsigned values pass.
    if (v.is_number_unsigned() && v.get<uint64_t>() > (uint64_t)std::numeric_limits<int64_t>::max())
        return "u64 value was too large";
    // Iterating a table visits its values, so both arrays and tables are searched.
    if (v.is_structured()) {
        for (const Value& item : v) {
            if (auto e = unrepresentable(item)) return e;
        }
    }
    return std::nullopt;
}

// Length in bytes of a trailing or leading Unicode white-space character at `s`, 0 if none.
size_t white_space_at(std::string_view s, bool from_end) {
    // The code points of the Unicode White_Space property.
    static const char32_t kSpaces[] = {0x9,    0xA,    0xB,    0xC,    0xD,    0x20,   0x85,   0xA0,
                                       0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                       0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    if (s.empty()) return 0;
    size_t start = 0, len = 0;
    if (from_end) {
        // From the end: step back over continuation bytes to the last lead byte; len covers that
        // byte and the bytes after it.
        start = s.size() - 1;
        while (start > 0 && ((unsigned char)s[start] & 0xC0) == 0x80) --start;
        len = s.size() - start;
    } else {
        unsigned char c = (unsigned char)s[0];
        // From the start: the sequence length comes from the lead byte, and a text too short for
        // it has no white space there.
        len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (len > s.size()) return 0;
    }
    unsigned char c0 = (unsigned char)s[start];
    // Decoding keeps the lead byte's payload bits, then adds six bits per following byte; E3 80 80
    // gives 0x3000 with len 3.
    char32_t cp = len == 1 ? c0 : len == 2 ? (c0 & 0x1F) : len == 3 ? (c0 & 0x0F) : (c0 & 0x07);
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | ((unsigned char)s[start + i] & 0x3F);
    for (char32_t w : kSpaces) {
        if (cp == w) return len;
    }
    return 0;
}

// True for an empty string or one made only of those white-space characters, which are removed
// from the front, then from the back.
bool blank(std::string_view s) {
    while (size_t n = white_space_at(s, false)) s.remove_prefix(n);
    while (size_t n = white_space_at(s, true)) s.remove_suffix(n);
    return s.empty();
}

}  // namespace

std::variant<LLMConfig, ConfigError> LLMConfig::from_dict(std::map<std::string, nlohmann::ordered_json> entries) {
    // 1. Top-level keys rewritten; when two keys meet, the one met later in ascending order of the originals wins.
    std::map<std::string, Value> normalised;
    // std::map visits the original keys in ascending order, so on a collision the later key
    // overwrites. "maxRetries" sorts before "max_retries" because 'R' < '_', so the latter's value
    // is kept.
    for (auto& [key, value] : entries) normalised[normalise_key(key)] = std::move(value);
    // 2. One JSON text, read back with the depth limit.
    Value object = Value::object();
    for (auto& [key, value] : normalised) object[key] = std::move(value);
    std::string text;
    // Writing sorts the keys and turns non-finite floats into null, which step 3 then rejects;
    // reading the text back applies the nesting limit.
    json::write(text, object);
    auto parsed = json::parse(text);
    // A parse failure is reported with its line and column.
    if (auto* err = std::get_if<json::TextError>(&parsed)) return ConfigError::parse(err->display());
    const Value& tree = std::get<Value>(parsed);
    // 3. Values without a form in the configuration tree.
    if (auto msg = unrepresentable(tree)) return ConfigError::parse(*msg);
    // 4-5. The records.
    LLMConfig config;
    // The text is the message and a newline, followed by an "in `a.b`" line when the failure has a
    // key path.
    if (Fail e = read_record(tree, config, "LLMConfig", kConfigFields)) {
        std::string text = e->message + "\n";
        if (!e->path.empty()) {
            std::string joined;
            for (const std::string& k : e->path) joined += (joined.empty() ? "" : ".") + k;
            text += "in `" + joined + "`\n";
        }
        return ConfigError::parse(std::move(text));
    }
    // 6. Single-back-end fallback.
    if (config.backends.empty() && config.backend) {
        // backend is used only when backends is absent or empty; otherwise it stays as read and
        // validation ignores it.
        config.backends.push_back(std::move(*config.backend));
        config.backend.reset();
    }
    // 7. Validation.
    if (auto err = config.validate()) return *err;
    return config;
}

std::optional<ConfigError> LLMConfig::validate() const {
    // Checks in order and returns only the first problem: an empty list, then, for each entry, the
    // api_key, base_url and model.
    if (backends.empty()) return ConfigError::validation("backends", "at least one backend is required");
    for (size_t i = 0; i < backends.size(); ++i) {
        const BackendConfig& b = backends[i];
        std::string at = "backends[" + std::to_string(i) + "]";
        // blank() trims Unicode white space, so a key made only of spaces or tabs counts as empty.
        if (blank(b.api_key.expose()) || b.api_key.expose() == "<set-me>")
            return ConfigError::validation(at + ".api_key", "api_key is empty or unset placeholder");
        if (b.base_url.rfind("http://", 0) != 0 && b.base_url.rfind("https://", 0) != 0)
            return ConfigError::validation(at + ".base_url",
                                           "must start with http:// or https://, got " + kelvo_net::redact_url(b.base_url));
        if (blank(b.model)) return ConfigError::validation(at + ".model", "model is empty");
    }
    return std::nullopt;
}

std::variant<OpenAICompatConfig, const char*> OpenAICompatConfig::from_llm_config(const LLMConfig& config,
                                                                                 size_t index) {
    // The caller picks the entry; an index past the end of the list gives the error text.
    if (index >= config.backends.size()) return "backends[index] not found";
    const BackendConfig& b = config.backends[index];
    OpenAICompatConfig c;
    c.base_url = b.base_url;
    c.api_key = b.api_key;
    c.model = b.model;
    // The unsigned settings are clamped to INT64_MAX before the cast to the signed count, so huge
    // values do not turn negative.
    c.timeout = std::chrono::seconds((std::chrono::seconds::rep)std::min<uint64_t>(b.timeout_secs, INT64_MAX));
    c.initial_backoff = std::chrono::milliseconds(
        (std::chrono::milliseconds::rep)std::min<uint64_t>(config.retry.initial_backoff_ms, INT64_MAX));
    c.max_backoff = std::chrono::milliseconds(
        (std::chrono::milliseconds::rep)std::min<uint64_t>(config.retry.max_backoff_ms, INT64_MAX));
    // The retry settings are shared by every entry; the per-entry fields come from b.
    c.max_retries = config.retry.max_retries;
    c.max_tokens = b.max_tokens;
    c.temperature = b.temperature;
    return c;
}

}  // namespace kelvo_llm
