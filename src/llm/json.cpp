/*
 * Reads JSON text into ordered_json through a SAX builder that refuses nesting beyond kMaxDepth
 * and keeps repeated keys under a marked name rather than overwriting them. It writes values back
 * as compact JSON with object keys sorted bytewise. parse explains a failure with a message, line
 * and column; parse_strict only reports that it failed. read_tool_calls combines the strict parser
 * with the duplicate mark to accept a tool-call list only when every entry is well formed.
 */
#include "llm/json.hpp"

#include "core/json/record_reader.hpp"

#include "core/text/float_text.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_llm::json {

namespace {

constexpr char kDuplicateMark = '\xff';  // never part of a key read from valid UTF-8 text

// Builds the value from the parser's events, refusing deep nesting and marking repeated keys.
class Builder {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    Value root;
    bool too_deep = false;
    bool failed = false;
    size_t error_position = 0;
    std::string error_message;

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(number_integer_t v) { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
    // The number's original text is ignored; only the double is kept.
    bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
    bool string(string_t& v) { return put(Value(std::move(v))); }
    // Binary values are refused, which stops the parse.
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // The first value of a key keeps the plain name and a repeat is stored under the marked name,
    // so {"a":1,"a":2,"a":3} ends with a = 1 and the marked a = 3.
    bool key(string_t& k) {
        Value& obj = *stack_.back();
        if (obj.contains(k)) key_ = duplicate_key(k);
        else key_ = std::move(k);
        return true;
    }
    // Keeps the text after the last ": " of the library's message as the error text, and the byte
    // offset for line_column.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        failed = true;
        error_position = position;
        std::string w = ex.what();
        size_t colon = w.rfind(": ");
        error_message = colon == std::string::npos ? "syntax error" : w.substr(colon + 2);
        return false;
    }

private:
    // Puts a value at the root, at the end of the open array, or under the current key of the open
    // table, and returns where it went. The stack's pointers stay valid because a container grows
    // only while it is on top, when none of its children are on the stack.
    Value* place(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        Value& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(Value v) {
        place(std::move(v));
        return true;
    }
    bool open(Value v) {
        // With the new container counted, depth must stay below kMaxDepth, so at most kMaxDepth -
        // 1 containers nest.
        if (stack_.size() + 1 >= kMaxDepth) {
            too_deep = true;
            return false;
        }
        stack_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Value*> stack_;
    std::string key_;
};

// Line is 1-based; column counts bytes, not characters, after the last newline before offset.
void line_column(std::string_view text, size_t offset, size_t& line, size_t& column) {
    line = 1;
    column = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
}

// Strict mode allows only white space after the value, and comments are not accepted; the
// builder's own flags are checked as well.
bool run(std::string_view text, Builder& b) {
    return Value::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true, false) &&
           !b.too_deep && !b.failed;
}

}  // namespace

std::string TextError::display() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::variant<Value, TextError> parse(std::string_view text) {
    Builder b;
    if (run(text, b)) return std::move(b.root);
    TextError e;
    if (b.too_deep) {
        e.message = "recursion limit exceeded";
        // The reported position is one past the offset bracket_at_depth gives for kMaxDepth, or
        // past the end of the text when it finds none.
        line_column(text, kelvo_core::json::bracket_at_depth(text, kMaxDepth).value_or(text.size()) + 1, e.line, e.column);
    } else {
        e.message = b.error_message.empty() ? "syntax error" : b.error_message;
        line_column(text, b.error_position, e.line, e.column);
    }
    return e;
}

std::optional<Value> parse_strict(std::string_view text) {
    Builder b;
    if (!run(text, b)) return std::nullopt;
    return std::move(b.root);
}

std::string duplicate_key(std::string_view key) { return kDuplicateMark + std::string(key); }

// True when key occurred more than once in the object as parsed, since only repeats are stored
// under the marked name.
bool repeated(const Value& object, std::string_view key) { return object.contains(duplicate_key(key)); }

void write_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t run_start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(s.data() + run_start, s.size() - run_start);
    out += '"';
}

void write_double(std::string& out, double v) {
    // NaN and infinities have no JSON form and are written as null.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    out += kelvo_core::text::debug(v);
}

void write(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: out += "null"; return;
        case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Value::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return;
        case Value::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
        case Value::value_t::number_float: write_double(out, v.get<double>()); return;
        case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
        case Value::value_t::array: {
            out += '[';
            bool first = true;
            for (const Value& item : v) {
                if (!first) out += ',';
                first = false;
                write(out, item);
            }
            out += ']';
            return;
        }
        case Value::value_t::object: {
            // Keys are sorted bytewise so the output does not depend on insertion order; marked
            // keys start with 0xFF and so come last.
            std::vector<std::pair<const std::string*, const Value*>> items;
            items.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
            std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [k, item] : items) {
                if (!first) out += ',';
                first = false;
                write_string(out, *k);
                out += ':';
                write(out, *item);
            }
            out += '}';
            return;
        }
        // Binary and discarded values are written as null.
        default: out += "null"; return;
    }
}

// Each element must be either a table with string id, function_name and arguments (other keys
// ignored, a repeated one rejected) or an array of exactly those three strings. Any other element
// rejects the whole list, and [] gives an empty list.
std::optional<std::vector<ToolCall>> read_tool_calls(std::string_view text) {
    std::optional<Value> v = parse_strict(text);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<ToolCall> out;
    out.reserve(v->size());
    for (const Value& item : *v) {
        ToolCall call;
        if (item.is_object()) {
            const char* names[] = {"id", "function_name", "arguments"};
            std::string* slots[] = {&call.id, &call.function_name, &call.arguments};
            for (int i = 0; i < 3; ++i) {
                auto it = item.find(names[i]);
                if (it == item.end() || !it->is_string() || repeated(item, names[i])) return std::nullopt;
                *slots[i] = it->get<std::string>();
            }
        } else if (item.is_array() && item.size() == 3 && item[0].is_string() && item[1].is_string() &&
                   item[2].is_string()) {
            call.id = item[0].get<std::string>();
            call.function_name = item[1].get<std::string>();
            call.arguments = item[2].get<std::string>();
        } else {
            return std::nullopt;
        }
        out.push_back(std::move(call));
    }
    return out;
}

}  // namespace kelvo_llm::json
