// JSON text of a tool result straight into Python objects, without an intermediate tree: the tool classes convert
// one result per call, so this is their hot path. The reader is strict; on any fault it hands the text to the shared
// JSON reader, whose message (with line and column) becomes the error, so both always agree on what is JSON.
#include "core/json/json.hpp"
#include "core/text/utf8.hpp"
#include "llm/python/json_bridge.hpp"
#include "llm/python/trading_convert.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kelvo_llm::python {

using kelvo_bind::Ref;

namespace {

// Nesting limit. Object and array each add one to the depth before checking it, so the outermost
// container is depth 1 and a 128th nested level faults here. Such text is then handed to the
// shared reader rather than rejected outright.
constexpr int kMaxDepth = 127;

// Thrown for any text this reader does not accept. It carries nothing because tool_result_to_py
// discards it and reparses the whole text with the shared reader to get the message.
struct Fault {};

// Reads straight from the caller's buffer through p_, which only moves forward, so the text must
// outlive the reader. Each parse method starts with p_ on the value's first character and leaves
// it just past the value.
class FastReader {
public:
    explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // Parses one value, then requires that only whitespace remains, so "1 2" or "{} x" faults.
    Ref document() {
        Ref v = value(0);
        skip_ws();
        if (p_ != end_) throw Fault{};
        return v;
    }

private:
    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    // Skips whitespace first, so every caller sees the next significant character. Running out of
    // text in the middle of a value is a Fault rather than a read past end_.
    char peek() {
        skip_ws();
        if (p_ == end_) throw Fault{};
        return *p_;
    }
    // Matches a literal exactly, so "tru" at the end of the text faults. Trailing letters as in
    // "trueX" pass here and are caught by the caller's next check, either the trailing-text test
    // or the comma check.
    void expect(const char* word) {
        size_t n = std::strlen(word);
        if ((size_t)(end_ - p_) < n || std::memcmp(p_, word, n) != 0) throw Fault{};
        p_ += n;
    }
    // A null from a CPython constructor means a Python error is already set. PyErrorSet carries it
    // out unchanged; tool_result_to_py does not catch it, so an allocation failure is not retried
    // with the shared reader.
    static Ref checked(PyObject* o) {
        if (!o) throw kelvo_bind::PyErrorSet{};
        return Ref::steal(o);
    }

    // Dispatches on the first significant character. Anything else, such as a stray ']' or a
    // letter, goes to number(), which faults unless it sees '-' or a digit.
    Ref value(int depth) {
        char c = peek();
        switch (c) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': {
                std::string s = string();
                // string() has already turned escapes into UTF-8, so a strict decode failure here
                // means invalid raw bytes in the text. The Python error is dropped and becomes a
                // Fault, so the shared reader reports it.
                PyObject* o = PyUnicode_DecodeUTF8(s.data(), (Py_ssize_t)s.size(), "strict");
                if (!o) {
                    kelvo_bind::drop_error();
                    throw Fault{};
                }
                return Ref::steal(o);
            }
            case 't': expect("true"); return kelvo_bind::boolean(true);
            case 'f': expect("false"); return kelvo_bind::boolean(false);
            case 'n': expect("null"); return kelvo_bind::none();
            default: return number();
        }
    }

    // Members are collected first and inserted only after sorting, so the dict's insertion order
    // is ascending by key bytes. The stable sort keeps duplicate keys in text order and
    // PyDict_SetItem lets the last one win: {"b":1,"a":2,"a":3} becomes {'a': 3, 'b': 1}.
    Ref object(int depth) {
        if (depth > kMaxDepth) throw Fault{};
        ++p_;
        std::vector<std::pair<std::string, Ref>> members;
        if (peek() == '}') {
            ++p_;
        } else {
            for (;;) {
                if (peek() != '"') throw Fault{};
                std::string key = string();
                if (peek() != ':') throw Fault{};
                ++p_;
                members.emplace_back(std::move(key), value(depth));
                // Whatever character follows a member is consumed. Only '}' ends the object and
                // ',' continues it, so a trailing comma as in {"a":1,} faults at the next loop's
                // quote check.
                char c = peek();
                ++p_;
                if (c == '}') break;
                if (c != ',') throw Fault{};
            }
        }
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Ref dict = kelvo_bind::new_dict();
        for (auto& [k, v] : members) {
            PyObject* key = PyUnicode_DecodeUTF8(k.data(), (Py_ssize_t)k.size(), "strict");
            if (!key) {
                kelvo_bind::drop_error();
                throw Fault{};
            }
            Ref held = Ref::steal(key);
            kelvo_bind::check_status(PyDict_SetItem(dict.get(), held.get(), v.get()));
        }
        return dict;
    }

    // Elements are appended as they are read, keeping text order. A trailing comma as in [1,]
    // faults because value() then sees ']' and number() rejects it.
    Ref array(int depth) {
        if (depth > kMaxDepth) throw Fault{};
        ++p_;
        Ref list = kelvo_bind::new_list();
        if (peek() == ']') {
            ++p_;
            return list;
        }
        for (;;) {
            kelvo_bind::append(list.get(), value(depth));
            char c = peek();
            ++p_;
            if (c == ']') return list;
            if (c != ',') throw Fault{};
        }
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw Fault{};
    }
    // Reads exactly four hex digits of either case: "00e9" gives 0xE9. With fewer than four
    // characters left it faults before reading.
    unsigned code_unit() {
        if (end_ - p_ < 4) throw Fault{};
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) u = (u << 4) | (unsigned)hex(*p_++);
        return u;
    }
    // Returns the string's UTF-8 bytes with escapes resolved, copying each unescaped run in one
    // append. A raw control character below 0x20 faults, because JSON requires it to be escaped.
    std::string string() {
        ++p_;  // opening quote
        std::string out;
        for (;;) {
            const char* start = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' && (unsigned char)*p_ >= 0x20) ++p_;
            out.append(start, p_);
            if (p_ == end_ || (unsigned char)*p_ < 0x20) throw Fault{};
            if (*p_ == '"') {
                ++p_;
                return out;
            }
            ++p_;  // backslash
            if (p_ == end_) throw Fault{};
            char e = *p_++;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned u = code_unit();
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') throw Fault{};
                        p_ += 2;
                        unsigned lo = code_unit();
                        if (lo < 0xDC00 || lo > 0xDFFF) throw Fault{};
                        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (u >= 0xDC00 && u <= 0xDFFF) {
                        throw Fault{};
                    }
                    kelvo_core::text::append_utf8(out, u);
                    break;
                }
                default: throw Fault{};
            }
        }
    }

    // Scans the JSON number grammar first and converts the scanned span afterwards. The grammar
    // allows no leading '+', requires digits after '.' and after the exponent, and allows a single
    // leading 0 only. For "01" the scan stops after "0", and the caller then faults on "1".
    Ref number() {
        const char* start = p_;
        bool negative = false;
        if (p_ != end_ && *p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_ || *p_ < '0' || *p_ > '9') throw Fault{};
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') throw Fault{};
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') throw Fault{};
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        // A number with no fraction or exponent becomes a Python int when from_chars can read it
        // into 64 bits. A negative below the int64 range, or a positive above the uint64 range,
        // reports out of range and falls through to the double conversion, so 18446744073709551616
        // becomes a float.
        if (integral) {
            if (negative) {
                int64_t v = 0;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return checked(PyLong_FromLongLong(v));
            } else {
                uint64_t v = 0;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    // Above the signed range the value is a float, as the tools' readers take it.
                    if (v > (uint64_t)INT64_MAX) return checked(PyFloat_FromDouble((double)v));
                    return checked(PyLong_FromLongLong((long long)v));
                }
            }
        }
        double d = 0.0;
        // A value outside the double range, such as 1e400, reports out of range and faults,
        // leaving the outcome to the shared reader.
        auto r = std::from_chars(start, p_, d);
        if (r.ptr != p_ || r.ec != std::errc()) throw Fault{};  // out of range: the shared reader decides
        return checked(PyFloat_FromDouble(d));
    }

    const char* p_;
    const char* end_;
};

}  // namespace

// The fast reader's partial objects are released when a Fault unwinds. The shared reader then
// either supplies the error text for the RuntimeError or a tree that json_to_py converts, so text
// the fast reader refuses but the shared reader accepts still succeeds.
Ref tool_result_to_py(std::string_view text) {
    try {
        return FastReader(text).document();
    } catch (const Fault&) {
    }
    kelvo_core::json::Parsed parsed = kelvo_core::json::parse(text);
    if (parsed.error) kelvo_bind::raise_runtime_error("tool returned invalid JSON: " + parsed.error->text());
    return json_to_py(parsed.value.get());
}

}  // namespace kelvo_llm::python
