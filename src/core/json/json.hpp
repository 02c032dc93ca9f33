// JSON for every component: nlohmann `ordered_json` is the one DOM (keys keep their order); this header adds the
// shared pieces around it, so no component writes its own:
//  - `parse`: strict reading with the error's position (line and column, 1-based) and a nesting limit;
//  - `parse_or_null`: the lenient form (anything unreadable is null);
//  - `RecordReader`: typed fields of an object with the texts "missing field `x`" and "invalid type for field `x`:
//    expected ...", first error kept, errors as values;
//  - `write`: compact text with the one float rule (see below).
// The DOM itself (nlohmann/json.hpp) stays out of this header; `JsonValue` owns a value behind a pointer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_core::json {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused: copying, comparing or printing a value recurses once per
// level, so unbounded nesting from outside could exhaust the stack.
inline constexpr int kMaxNesting = 127;

// An owned JSON value (null by default); copying copies the value.
class JsonValue {
public:
    JsonValue();
    explicit JsonValue(const Json& v);
    JsonValue(const JsonValue& o);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue& o);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    const Json& get() const;
    bool is_null() const;
    // Compact JSON text ("null" for the default), as nlohmann writes it.
    std::string dump() const;
    // The value of JSON text; null when the text is not JSON (or nests arrays and objects more than 127 deep).
    static JsonValue parse_or_null(std::string_view text);

private:
    std::unique_ptr<Json> v_;
};

struct ParseError {
    std::string message;  // "syntax error", "recursion limit exceeded", "byte order mark", ...
    size_t line = 0;      // 1-based position of the offending byte
    size_t column = 0;
    // "{message} at line {line} column {column}"
    std::string text() const;
};

struct Parsed {
    JsonValue value;  // null when `error` is set
    std::optional<ParseError> error;
    explicit operator bool() const { return !error.has_value(); }
};

// Strict reading of one JSON text. A leading byte-order mark is refused (it is not part of JSON text), and so is
// nesting deeper than `max_nesting` arrays/objects.
Parsed parse(std::string_view text, int max_nesting = kMaxNesting);

// Typed fields of one object. Each accessor returns the field or a default; the first failure is kept as the
// reader's error ("missing field `x`", "invalid type for field `x`: expected a string", or, when the value is not
// an object, "invalid type: expected {what}"), and later accessors add nothing to it.
class RecordReader {
public:
    explicit RecordReader(const Json& value, std::string_view what = "an object");

    std::string text(const char* key);
    uint64_t u64(const char* key);
    int64_t i64(const char* key);
    double f64(const char* key);  // any JSON number
    bool flag(const char* key);
    const Json* any(const char* key);  // nullptr (with the error) when missing
    // Absent or null: none, no error. Present with another type: the type error.
    std::optional<std::string> optional_text(const char* key);

    const std::optional<std::string>& error() const { return error_; }
    bool ok() const { return !error_.has_value(); }

private:
    const Json* field(const char* key);
    void wrong(const char* key, const char* expected);

    const Json* object_;
    std::optional<std::string> error_;
};

// Compact JSON text (the writer of float_writer.hpp in its debug float form): shortest round-trip digits, whole
// numbers keep ".0", exponent form for |x| >= 1e16 or 0 < |x| < 1e-4 (kelvo_core::text::debug), and NaN or an
// infinity is written as null.
std::string write(const Json& value);

}  // namespace kelvo_core::json
