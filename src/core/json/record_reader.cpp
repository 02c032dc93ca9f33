// The tree of the lenient reader is built by nlohmann's SAX parser. nlohmann's events carry no position, so the text
// is fed through an iterator that counts the bytes the lexer has taken; each value records the offset just past its
// last byte (a number's lexer reads one byte beyond it, which is subtracted). Line and column are worked out only
// when a failure is reported.
#include "core/json/record_reader.hpp"

#include "core/text/float_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace kelvo_core::json {

std::string ReadError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

ReadError Document::error_at(size_t offset, std::string message) const {
    ReadError e;
    e.message = std::move(message);
    size_t line = 1;
    size_t line_start = 0;
    size_t end = offset < text_.size() ? offset : text_.size();
    for (size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    e.line = line;
    e.column = end - line_start;
    return e;
}

// Every typed-read failure goes through here, so the position is only worked out when something is
// actually reported.
void Document::fail_at(size_t offset, std::string message) const { throw ReadFailure{error_at(offset, std::move(message))}; }

namespace {

// Counts the bytes the lexer takes and notes when it has met the end of the text.
struct Cursor {
    // Offset source for every value: advanced only by the begin iterator, so `pos - base` is the
    // number of bytes the lexer has taken.
    const char* pos;
    // Set when a `!=` comparison finds the begin iterator at the end of the text; `number_offset`
    // and the trailing-text check rely on it to know no lookahead byte was taken.
    bool at_end = false;
};

// The end iterator is built with a null cursor, so only the begin iterator moves `pos` and sets
// `at_end`.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, Cursor* c) : p_(p), cursor_(c) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        if (cursor_) cursor_->pos = p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const {
        bool differ = p_ != o.p_;
        if (!differ && cursor_) cursor_->at_end = true;
        return differ;
    }

private:
    const char* p_;
    Cursor* cursor_;
};

}  // namespace

// SAX handler that writes each event into the Document's tree and keeps a stack of open
// containers. A pointer on the stack stays valid because a parent's vector only grows while that
// parent is on top, and never while a child it holds is still open.
class Builder {
public:
    Builder(Document& doc, Cursor& cursor, const char* base) : doc_(doc), cursor_(cursor), base_(base) {}

    bool null() { return scalar(Value::Kind::Null, offset()); }
    bool boolean(bool v) {
        Value& x = push(Value::Kind::Bool, offset());
        x.b_ = v;
        return done_scalar();
    }
    // A non-negative value is stored as Unsigned, with `i_` kept as well, so `as_u64` and
    // `read_variant` accept it. Signed is thus left only for negative integers.
    bool number_integer(int64_t v) {
        Value& x = push(Value::Kind::Signed, number_offset());
        x.i_ = v;
        if (v >= 0) {
            x.kind_ = Value::Kind::Unsigned;
            x.u_ = (uint64_t)v;
        }
        return done_scalar();
    }
    bool number_unsigned(uint64_t v) {
        Value& x = push(Value::Kind::Unsigned, number_offset());
        x.u_ = v;
        return done_scalar();
    }
    bool number_float(double v, const std::string&) {
        Value& x = push(Value::Kind::Float, number_offset());
        x.f_ = v;
        return done_scalar();
    }
    bool string(std::string& v) {
        Value& x = push(Value::Kind::String, offset());
        x.s_ = std::move(v);
        return done_scalar();
    }
    bool binary(std::vector<uint8_t>&) { return false; }
    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    bool start_array(std::size_t) { return open(Value::Kind::Array); }
    // Adds the member with a Null placeholder. The next value event fills `members_.back().value`.
    // `key_end` is the offset just past the closing quote.
    bool key(std::string& k) {
        Value& obj = *stack_.back();
        obj.members_.push_back(Value::Member{std::move(k), offset(), Value{}});
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Keeps only nlohmann's description and gives it this reader's own line and column, worked out
    // from the bytes taken so far. Returning false stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"; keep <what>.
        std::string what = ex.what();
        size_t col = what.find("column ");
        size_t colon = col == std::string::npos ? std::string::npos : what.find(": ", col);
        if (colon != std::string::npos) {
            what = what.substr(colon + 2);
        } else if (size_t br = what.find("] "); br != std::string::npos) {
            what = what.substr(br + 2);
        }
        // Stored rather than thrown, because `parse_into` turns it into its result after
        // `sax_parse` returns.
        error_ = doc_.error_at(offset(), std::move(what));
        return false;
    }

    std::optional<ReadError> error_;
    // Tells `parse_into` whether the last event was a number. Only then has the lexer taken one
    // byte beyond the document's last value.
    bool last_was_number_ = false;

private:
    size_t offset() const { return (size_t)(cursor_.pos - base_); }
    // The lexer has read the byte after a number unless it met the end of the text.
    size_t number_offset() const { return cursor_.at_end ? offset() : offset() - 1; }

    // Places the new value as the root when the stack is empty, as a new element of an open array,
    // or into the member that `key` has just added to an open object.
    Value& push(Value::Kind kind, size_t end) {
        last_was_number_ = kind == Value::Kind::Unsigned || kind == Value::Kind::Signed || kind == Value::Kind::Float;
        Value* target;
        if (stack_.empty()) {
            target = &doc_.root_;
        } else if (stack_.back()->kind_ == Value::Kind::Array) {
            stack_.back()->items_.emplace_back();
            target = &stack_.back()->items_.back();
        } else {
            target = &stack_.back()->members_.back().value;
        }
        target->kind_ = kind;
        target->end_ = end;
        target->doc_ = &doc_;
        return *target;
    }
    bool scalar(Value::Kind kind, size_t end) {
        push(kind, end);
        return done_scalar();
    }
    bool done_scalar() { return true; }
    // With 128 containers open, the 129th opener is refused here, before its Value is created.
    bool open(Value::Kind kind) {
        if (stack_.size() >= kMaxDepth) {
            error_ = doc_.error_at(offset(), "recursion limit exceeded");
            return false;
        }
        Value& v = push(kind, offset());
        stack_.push_back(&v);
        return true;
    }
    bool close() {
        // A container's end is the offset just past its closing bracket.
        stack_.back()->end_ = offset();
        stack_.pop_back();
        // Cleared because the text taken so far ends with a bracket, not with a number's lookahead
        // byte.
        last_was_number_ = false;
        return true;
    }

    Document& doc_;
    Cursor& cursor_;
    const char* base_;
    std::vector<Value*> stack_;
};

// The text is copied into the document first, so every offset and every error indexes `doc.text_`.
// The root is reset so a reused Document holds no old tree.
std::variant<Document*, ReadError> parse_into(Document& doc, std::string_view text) {
    doc.text_.assign(text.data(), text.size());
    doc.root_ = Value{};
    const char* base = doc.text_.data();
    const char* end = base + doc.text_.size();
    Cursor cursor{base};
    Builder builder(doc, cursor, base);
    // Non-strict parsing stops after the first complete value. The trailing-text check below
    // replaces nlohmann's own check.
    bool ok = nlohmann::ordered_json::sax_parse(CountingIterator(base, &cursor), CountingIterator(end, nullptr),
                                                &builder, nlohmann::ordered_json::input_format_t::json,
                                                /*strict=*/false);
    // A handler error (a parse error or the depth limit) has a more exact message than the generic
    // one below, so it is returned first.
    if (builder.error_) return std::move(*builder.error_);
    if (!ok) return doc.error_at((size_t)(cursor.pos - base), "invalid JSON");
    // Only whitespace may follow the document. A number's lookahead byte has already been taken by the lexer.
    size_t rest = (size_t)(cursor.pos - base);
    // Steps back over the lookahead byte so that it is checked too. Example "5x": the lexer has
    // taken '5' and 'x', so pos is 2 and rest becomes 1. 'x' at index 1 is then refused with
    // offset 2, which is column 2.
    if (builder.last_was_number_ && !cursor.at_end && rest > 0) --rest;
    for (size_t i = rest; i < doc.text_.size(); ++i) {
        char c = doc.text_[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return doc.error_at(i + 1, "trailing characters");
    }
    return &doc;
}

// ---- Value ----

std::string Value::describe() const {
    switch (kind_) {
        case Kind::Null: return "null";
        case Kind::Bool: return std::string("boolean `") + (b_ ? "true" : "false") + "`";
        case Kind::Unsigned: return "integer `" + std::to_string(u_) + "`";
        case Kind::Signed: return "integer `" + std::to_string(i_) + "`";
        case Kind::Float: return "floating point `" + kelvo_core::text::debug(f_) + "`";
        case Kind::String: return "string " + kelvo_core::text::debug_quoted(s_);
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

// Errors are placed at the value's end, so the column points at its last byte.
void Value::fail(std::string message) const { doc_->fail_at(end_, std::move(message)); }
void Value::invalid_type(std::string_view expected) const {
    fail("invalid type: " + describe() + ", expected " + std::string(expected));
}
void Value::invalid_value(std::string_view expected) const {
    fail("invalid value: " + describe() + ", expected " + std::string(expected));
}

uint64_t Value::as_u64() const {
    if (kind_ == Kind::Unsigned) return u_;
    // A Signed value is always negative here, so the kind is right but the value is not.
    if (kind_ == Kind::Signed) invalid_value("u64");
    invalid_type("u64");
}

int64_t Value::as_i64() const {
    if (kind_ == Kind::Signed) return i_;
    if (kind_ == Kind::Unsigned) {
        // Unsigned values above INT64_MAX are the right kind but out of range, so they fail as an
        // invalid value.
        if (u_ > (uint64_t)INT64_MAX) invalid_value("i64");
        return (int64_t)u_;
    }
    invalid_type("i64");
}

int32_t Value::as_i32() const {
    if (kind_ == Kind::Signed || kind_ == Kind::Unsigned) {
        // Both integer kinds are range-checked against int32 before the narrowing cast below. For
        // example, Unsigned 2147483648 fails.
        bool fits = kind_ == Kind::Signed ? (i_ >= INT32_MIN && i_ <= INT32_MAX) : u_ <= (uint64_t)INT32_MAX;
        if (!fits) invalid_value("i32");
        return kind_ == Kind::Signed ? (int32_t)i_ : (int32_t)u_;
    }
    invalid_type("i32");
}

double Value::as_f64() const {
    switch (kind_) {
        case Kind::Float: return f_;
        case Kind::Unsigned: return (double)u_;
        case Kind::Signed: return (double)i_;
        default: invalid_type("f64");
    }
}

bool Value::as_bool() const {
    if (kind_ != Kind::Bool) invalid_type("a boolean");
    return b_;
}

const std::string& Value::as_string() const {
    if (kind_ != Kind::String) invalid_type("a string");
    return s_;
}

const std::vector<Value>& Value::items() const {
    if (kind_ != Kind::Array) invalid_type("a sequence");
    return items_;
}

const std::vector<Value::Member>& Value::members() const {
    if (kind_ != Kind::Object) invalid_type("a map");
    return members_;
}

// ---- Fields ----

Fields::Fields(const Value& v, std::string_view record, std::initializer_list<std::string_view> names,
               std::optional<ArrayForm> array)
    : record_(&v), names_(names), found_(names.size(), nullptr) {
    // In the object form, each member is matched against the names in order. Keys that match no
    // name are skipped. A second match of the same name is refused at that key's closing quote.
    if (v.is_object()) {
        for (const Value::Member& m : v.members()) {
            for (size_t i = 0; i < names_.size(); ++i) {
                if (m.key != names_[i]) continue;
                if (found_[i]) v.document().fail_at(m.key_end, "duplicate field `" + m.key + "`");
                found_[i] = &m.value;
                break;
            }
        }
        return;
    }
    std::string expected = "struct " + std::string(record);
    if (v.is_array() && array) {
        const std::vector<Value>& items = v.items();
        // Counts only the elements after `offset`. If there are fewer elements than the offset,
        // the count is 0, which `min_len` can then refuse.
        size_t n = items.size() >= array->offset ? items.size() - array->offset : 0;
        // Example: offset 1, names {a,b,c}, min_len 2. Four elements give n = 3, so a, b and c
        // come from items 1 to 3. Two elements give n = 1, which is refused. Fields past n stay
        // null.
        if (n < array->min_len || n > names_.size()) {
            v.fail("invalid length " + std::to_string(n) + ", expected " + expected + " with " +
                   std::to_string(names_.size()) + " elements");
        }
        for (size_t i = 0; i < n; ++i) found_[i] = &items[array->offset + i];
        return;
    }
    // Reached for scalars, and for arrays when no ArrayForm is given.
    v.invalid_type(expected);
}

const Value& Fields::required(size_t i) const {
    if (!found_[i]) missing(i);
    return *found_[i];
}

// Reported at the record's end, since an absent field has no position of its own.
void Fields::missing(size_t i) const { record_->fail("missing field `" + std::string(names_[i]) + "`"); }

// ---- Variants ----

std::string unknown_variant_message(std::string_view got, const std::vector<std::string_view>& all) {
    std::string m = "unknown variant `" + std::string(got) + "`, expected ";
    if (all.empty()) return m.substr(0, m.size() - 10) + "there are no variants";
    if (all.size() == 1) return m + "`" + std::string(all[0]) + "`";
    if (all.size() == 2) return m + "`" + std::string(all[0]) + "` or `" + std::string(all[1]) + "`";
    m += "one of ";
    for (size_t i = 0; i < all.size(); ++i) {
        if (i) m += ", ";
        m += "`" + std::string(all[i]) + "`";
    }
    return m;
}

// Returns the index of the variant whose text list holds the tag's text. `all` gathers every
// accepted text in order for the message, and is only complete when nothing matched.
size_t read_variant(const Value& tag, std::initializer_list<std::initializer_list<std::string_view>> texts) {
    size_t n = texts.size();
    if (tag.is_string()) {
        std::vector<std::string_view> all;
        size_t index = 0;
        for (const auto& variant : texts) {
            for (std::string_view t : variant) {
                if (t == tag.text()) return index;
                all.push_back(t);
            }
            ++index;
        }
        tag.fail(unknown_variant_message(tag.text(), all));
    }
    // Only Unsigned can be an index. A negative integer is Signed and falls through to the type
    // error.
    if (tag.kind() == Value::Kind::Unsigned) {
        if (tag.unsigned_value() < n) return (size_t)tag.unsigned_value();
        // Example: three variants and index 3 give "expected variant index 0 <= i < 3".
        tag.invalid_value("variant index 0 <= i < " + std::to_string(n));
    }
    tag.invalid_type("variant identifier");
}

// ---- DOM ----

nlohmann::ordered_json to_json_value(const Value& v) {
    using J = nlohmann::ordered_json;
    switch (v.kind()) {
        case Value::Kind::Null: return J(nullptr);
        case Value::Kind::Bool: return J(v.boolean());
        case Value::Kind::Unsigned: return J(v.unsigned_value());
        case Value::Kind::Signed: return J(v.signed_value());
        case Value::Kind::Float: return J(v.float_value());
        case Value::Kind::String: return J(v.text());
        case Value::Kind::Array: {
            J a = J::array();
            for (const Value& item : v.items()) a.push_back(to_json_value(item));
            return a;
        }
        case Value::Kind::Object: {
            // Sorted keys; a repeated key keeps its last value.
            std::vector<std::pair<std::string_view, const Value*>> entries;
            for (const Value::Member& m : v.members()) entries.emplace_back(m.key, &m.value);
            // The sort is stable, so equal keys keep their document order and the last one in each
            // run is the one seen last. Example: {"b":1,"a":2,"b":3} sorts to a, b:1, b:3 and
            // yields {"a":2,"b":3}.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            J o = J::object();
            for (size_t i = 0; i < entries.size(); ++i) {
                // Skips every copy of a key except the last in its run.
                if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
                o[std::string(entries[i].first)] = to_json_value(*entries[i].second);
            }
            return o;
        }
    }
    return J(nullptr);
}

namespace {

// Calls `at(i, c)` for every byte of JSON text outside its strings (escapes skipped), until it returns true; whether
// it did. The one scan under the readers' cheap checks of outside text.
template <class At>
bool scan_outside_strings(std::string_view text, At at) {
    // A backslash skips the byte after it, so an escaped quote does not end the string. Everything
    // after an unclosed quote is treated as string text.
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (at(i, c)) return true;
    }
    return false;
}

}  // namespace

std::optional<size_t> bracket_at_depth(std::string_view text, size_t limit) {
    size_t depth = 0;
    std::optional<size_t> found;
    scan_outside_strings(text, [&](size_t i, char c) {
        // Depth counts openers that are not yet closed. With limit 2, "[[" returns 1, the offset
        // of the second bracket. Closers with no opener are ignored.
        if (c == '[' || c == '{') {
            if (++depth >= limit) found = i;
        } else if ((c == ']' || c == '}') && depth) {
            --depth;
        }
        return found.has_value();
    });
    return found;
}

bool more_values_than(std::string_view text, size_t limit) {
    // Starts at 1 for the top-level value. Each opener or comma adds one. Example: "[1,2]" gives
    // 3, which here equals its true count of values.
    size_t count = 1;
    bool over = scan_outside_strings(text, [&](size_t, char c) {
        return (c == '[' || c == '{' || c == ',') && ++count > limit;
    });
    // The final comparison also covers text with no opener or comma, whose count of 1 never passes
    // through the lambda.
    return over || count > limit;
}

}  // namespace kelvo_core::json
