/*
 * Implements the shared JSON layer around ordered_json. JsonValue owns one heap value. parse wraps
 * nlohmann's parser with a byte-order-mark check, a nesting limit and line/column error positions,
 * which the helper at derives from byte offsets. RecordReader reads typed fields of one object
 * through field, so once an error is set, every later accessor returns its default without looking
 * further.
 */
#include "core/json/json.hpp"

#include "core/json/record_reader.hpp"

#include "core/json/float_writer.hpp"

#include "core/text/float_text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kelvo_core::json {

JsonValue::JsonValue() : v_(std::make_unique<Json>()) {}
JsonValue::JsonValue(const Json& v) : v_(std::make_unique<Json>(v)) {}
// Copying duplicates the held value rather than sharing it; a moved-from source copies as null,
// through get.
JsonValue::JsonValue(const JsonValue& o) : v_(std::make_unique<Json>(o.get())) {}
JsonValue::JsonValue(JsonValue&& o) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& o) {
    if (this != &o) v_ = std::make_unique<Json>(o.get());
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

const Json& JsonValue::get() const {
    // A moved-from value reads as null.
    static const Json null_value;
    return v_ ? *v_ : null_value;
}
bool JsonValue::is_null() const { return get().is_null(); }
std::string JsonValue::dump() const { return get().dump(); }

JsonValue JsonValue::parse_or_null(std::string_view text) { return parse(text).value; }

std::string ParseError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Line and column (1-based) of byte `offset` (0-based) of `text`.
ParseError at(std::string message, std::string_view text, size_t offset) {
    ParseError e{std::move(message), 1, 1};
    const size_t end = std::min(offset, text.size());
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++e.line;
            e.column = 1;
        } else {
            ++e.column;
        }
    }
    return e;
}

// nlohmann's message without its "[json.exception.parse_error.101] parse error at line 1, column 2: " prefix.
std::string short_message(const std::string& what) {
    auto colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

}  // namespace

Parsed parse(std::string_view text, int max_nesting) {
    Parsed out;
    if (text.starts_with("\xEF\xBB\xBF")) {
        out.error = at("byte order mark", text, 0);
        return out;
    }
    std::optional<size_t> too_deep;
    // The callback sees the depth of the containers already open; a container beyond the limit is dropped (the
    // parse goes on without building it) and the whole text is refused afterwards.
    Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // depth counts the containers already open, so with the default 127, the container opened
        // with 127 others already open is the first one refused.
        if (opens && depth >= max_nesting) {
            // too_deep records only that a refusal happened; the position is found afterwards by
            // scanning the text.
            if (!too_deep) too_deep = 0;
            return false;
        }
        return true;
    };
    try {
        Json v = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/true);
        if (too_deep) {
            // The position of the first container past the limit.
            const size_t pos = bracket_at_depth(text, size_t(max_nesting) + 1).value_or(text.size());
            out.error = at("recursion limit exceeded", text, pos);
            return out;
        }
        out.value = JsonValue(v);
    } catch (const nlohmann::json::parse_error& e) {
        // e.byte is taken as one past the offending byte, hence the -1, with 0 kept at 0; for
        // example, byte 3 reports offset 2.
        out.error = at(short_message(e.what()), text, e.byte > 0 ? e.byte - 1 : 0);
    } catch (const nlohmann::json::exception& e) {
        out.error = at(short_message(e.what()), text, 0);
    }
    return out;
}

RecordReader::RecordReader(const Json& value, std::string_view what) : object_(&value) {
    // A non-object sets the error at construction, so every accessor then returns its default.
    if (!value.is_object()) error_ = "invalid type: expected " + std::string(what);
}

const Json* RecordReader::field(const char* key) {
    if (error_) return nullptr;
    auto it = object_->find(key);
    if (it == object_->end()) {
        // Only the first error is stored: field returns early once error_ is set, and wrong runs
        // only after field has succeeded.
        error_ = std::string("missing field `") + key + "`";
        return nullptr;
    }
    return &*it;
}

void RecordReader::wrong(const char* key, const char* expected) {
    error_ = std::string("invalid type for field `") + key + "`: expected " + expected;
}

std::string RecordReader::text(const char* key) {
    const Json* f = field(key);
    if (!f) return {};
    if (!f->is_string()) {
        wrong(key, "a string");
        return {};
    }
    return f->get<std::string>();
}

uint64_t RecordReader::u64(const char* key) {
    const Json* f = field(key);
    if (!f) return 0;
    if (f->is_number_unsigned()) return f->get<uint64_t>();
    // Non-negative values held as signed integers are accepted too, while -1 fails.
    if (f->is_number_integer() && f->get<int64_t>() >= 0) return static_cast<uint64_t>(f->get<int64_t>());
    wrong(key, "a non-negative integer");
    return 0;
}

int64_t RecordReader::i64(const char* key) {
    const Json* f = field(key);
    if (!f) return 0;
    // is_number_integer is also true for unsigned values, so those are excluded here and
    // range-checked below; 2^63 fails.
    if (f->is_number_integer() && !f->is_number_unsigned()) return f->get<int64_t>();
    if (f->is_number_unsigned() && f->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(f->get<uint64_t>());
    wrong(key, "an integer");
    return 0;
}

double RecordReader::f64(const char* key) {
    const Json* f = field(key);
    if (!f) return 0.0;
    if (!f->is_number()) {
        wrong(key, "a number");
        return 0.0;
    }
    return f->get<double>();
}

bool RecordReader::flag(const char* key) {
    const Json* f = field(key);
    if (!f) return false;
    if (!f->is_boolean()) {
        wrong(key, "a boolean");
        return false;
    }
    return f->get<bool>();
}

const Json* RecordReader::any(const char* key) { return field(key); }

std::optional<std::string> RecordReader::optional_text(const char* key) {
    if (error_) return std::nullopt;
    auto it = object_->find(key);
    // An explicit null counts as absent here, unlike text, which reports a null as a type error.
    if (it == object_->end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        wrong(key, "a string");
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Keys stay in stored order, so two objects with the same members in different orders produce
// different text.
std::string write(const Json& value) { return dump_compact(value, KeyOrder::stored, FloatRule::debug); }

}  // namespace kelvo_core::json
