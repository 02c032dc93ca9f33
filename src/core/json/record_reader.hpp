// The lenient typed-record reader shared by every configuration document (search, fold and distributed-training
// configurations, checkpoints). A JSON text is parsed once into a small tree that keeps each value's number class
// (unsigned, signed, float) and its position; typed readers then walk the tree: keys match exactly, unknown keys are
// skipped, a known key given twice, a missing required key, a value of the wrong kind, an unknown variant text or an
// out-of-range variant index each stop the reading with one message ending " at line L column C". Nesting deeper
// than 128 levels and anything but whitespace after the document are refused.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo_core::json {

inline constexpr size_t kMaxDepth = 128;

// The one failure of a read: the problem and where it was found (1-based line; column of the last byte read).
struct ReadError {
    std::string message;
    size_t line = 1;
    size_t column = 0;
    // "{message} at line {line} column {column}"
    std::string text() const;
};

// Thrown by the typed readers below; `read_document` turns it into its result.
struct ReadFailure {
    ReadError error;
};

class Document;
class TomlBuilder;  // builds the same tree from TOML (core/toml)

// One parsed JSON value with its position (the offset just past its last byte).
class Value {
public:
    enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
    struct Member;

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_object() const { return kind_ == Kind::Object; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_integer() const { return kind_ == Kind::Unsigned || kind_ == Kind::Signed; }
    bool is_number() const { return is_integer() || kind_ == Kind::Float; }

    // Typed reads; each throws ReadFailure with an "invalid type" / "invalid value" message on a mismatch.
    uint64_t as_u64() const;    // non-negative integers only
    int64_t as_i64() const;     // integers in the signed 64-bit range
    int32_t as_i32() const;
    double as_f64() const;      // any number (integers converted)
    bool as_bool() const;
    const std::string& as_string() const;
    const std::vector<Value>& items() const;      // array elements (throws unless an array)
    const std::vector<Member>& members() const;   // object members in document order (throws unless an object)

    // The raw content (no checks).
    bool boolean() const { return b_; }
    uint64_t unsigned_value() const { return u_; }
    int64_t signed_value() const { return i_; }
    double float_value() const { return f_; }
    const std::string& text() const { return s_; }

    // "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
    std::string describe() const;
    [[noreturn]] void fail(std::string message) const;  // at this value's end
    [[noreturn]] void invalid_type(std::string_view expected) const;
    [[noreturn]] void invalid_value(std::string_view expected) const;

    size_t end_offset() const { return end_; }
    const Document& document() const { return *doc_; }

private:
    friend class Builder;
    friend class TomlBuilder;
    Kind kind_ = Kind::Null;
    bool b_ = false;
    uint64_t u_ = 0;
    int64_t i_ = 0;
    double f_ = 0.0;
    std::string s_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    size_t end_ = 0;
    const Document* doc_ = nullptr;
};

struct Value::Member {
    std::string key;
    size_t key_end = 0;  // offset just past the key's closing quote
    Value value;
};

// The parsed text; positions are turned into line and column only when a failure is reported.
class Document {
public:
    const Value& root() const { return root_; }
    std::string_view text() const { return text_; }
    [[noreturn]] void fail_at(size_t offset, std::string message) const;
    ReadError error_at(size_t offset, std::string message) const;

private:
    friend std::variant<Document*, ReadError> parse_into(Document&, std::string_view);
    friend class Builder;
    friend class TomlBuilder;
    std::string text_;
    Value root_;
};

// Parses `text` into `doc` (the document must outlive the values read from it).
std::variant<Document*, ReadError> parse_into(Document& doc, std::string_view text);

// Parses `text` and reads it with `read(const Value&)`, which may throw ReadFailure.
template <class T, class F>
std::variant<T, ReadError> read_document(std::string_view text, F&& read) {
    Document doc;
    auto parsed = parse_into(doc, text);
    if (auto* err = std::get_if<ReadError>(&parsed)) return std::move(*err);
    try {
        return read(doc.root());
    } catch (ReadFailure& f) {
        return std::move(f.error);
    }
}

// The known keys of one record, read from an object or (when allowed) from an array holding the fields in declared
// order. Constructing it refuses a known key given twice ("duplicate field `x`") and an array of the wrong length
// ("invalid length N, expected struct X with M elements"); unknown keys are skipped.
class Fields {
public:
    struct ArrayForm {
        size_t min_len;   // fewer elements are refused
        size_t offset = 0;  // elements before the fields (a tag)
    };
    Fields(const Value& v, std::string_view record, std::initializer_list<std::string_view> names,
           std::optional<ArrayForm> array = std::nullopt);

    // The value of field i, or nullptr when absent.
    const Value* get(size_t i) const { return found_[i]; }
    // The value of field i; "missing field `name`" (at the record's end) when absent.
    const Value& required(size_t i) const;
    // Field i read with `read`, or `fallback` when absent.
    template <class T, class R>
    T or_default(size_t i, T fallback, R&& read) const {
        const Value* v = found_[i];
        return v ? read(*v) : fallback;
    }
    [[noreturn]] void missing(size_t i) const;
    const Value& record() const { return *record_; }

private:
    const Value* record_;
    std::vector<std::string_view> names_;
    std::vector<const Value*> found_;
};

// Variant selection by text or by index. `texts[i]` lists the accepted texts of variant i; `all` is the accepted
// texts in message order. A text outside them: "unknown variant `t`, expected ..."; an index >= N: "invalid value:
// integer `i`, expected variant index 0 <= i < N"; another JSON kind: "invalid type: ..., expected variant identifier".
size_t read_variant(const Value& tag, std::initializer_list<std::initializer_list<std::string_view>> texts);
// "unknown variant `{}`, expected {}" listing `all` in order.
std::string unknown_variant_message(std::string_view got, const std::vector<std::string_view>& all);

// Byte offset of the opening bracket that reaches nesting level `depth` in JSON text (strings skipped), or none.
// Readers use it to refuse over-deep text before building anything, and to say where the limit was met.
std::optional<size_t> bracket_at_depth(std::string_view text, size_t depth);

// Whether JSON text could hold more than `limit` values (arrays, objects and scalars), judged from its structure
// without building anything: a value is the whole text, the first one in a container or one after a comma, so
// openers plus commas plus one bound the count (strings skipped). Readers of replies from outside use it to refuse a
// text whose tree would not fit their budget.
bool more_values_than(std::string_view text, size_t limit);

// The value as a JSON DOM value: number classes kept, object keys in ascending byte order (the last of a repeated
// key wins).
nlohmann::ordered_json to_json_value(const Value& v);

// A field holding null (`none`) or a value read by `read`.
template <class T, class R>
std::optional<T> optional_of(const Value& v, R&& read) {
    if (v.is_null()) return std::nullopt;
    return read(v);
}

}  // namespace kelvo_core::json
