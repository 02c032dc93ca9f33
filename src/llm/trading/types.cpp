/*
 * Reads and writes the trading tools' argument and acknowledgement records. Text input goes
 * through read_text, which refuses deep nesting, parses into a document and walks it with
 * per-record readers built on walk and read_enum. Place-order text first tries FastScanner and
 * falls back to the full reader for anything the scanner does not accept. Values that are already
 * parsed are dumped to text and read with Mode{false}, which changes some messages and drops
 * positions. The writers build compact JSON with non-finite numbers as null, and the debug
 * functions render a tagged text form.
 */
#include "llm/trading/types.hpp"

#include "llm/trading/debug_float.hpp"

#include "core/json/float_writer.hpp"
#include "core/json/record_reader.hpp"
#include "core/text/float_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <chrono>
#include <cmath>
#include <initializer_list>

namespace kelvo_llm::trading {

namespace cj = kelvo_core::json;

// Each writer maps one of the named enumerators; tif_text falls back to GTC after its switch.
const char* side_text(OrderSide s) { return s == OrderSide::Buy ? "Buy" : "Sell"; }
const char* kind_text(OrderKind k) { return k == OrderKind::Limit ? "Limit" : "Market"; }
const char* tif_text(kelvo_llm::TimeInForce t) {
    switch (t) {
        case kelvo_llm::TimeInForce::GTC: return "GTC";
        case kelvo_llm::TimeInForce::IOC: return "IOC";
        case kelvo_llm::TimeInForce::FOK: return "FOK";
    }
    return "GTC";
}

namespace {

// Text input reports "variant identifier" for an enumeration of the wrong kind and "trailing characters" for an
// over-long array; a parsed value reports "string or map" and "fewer elements in array", and no position.
struct Mode {
    // true when reading the model's text, false when reading a value dumped back to text; only the
    // error messages depend on it.
    bool text;
};

// JSON whitespace only; an empty text counts as blank.
bool blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// " at line L column C" for the byte just before `offset` (1-based line; column of the last byte read).
std::string position(std::string_view text, size_t offset) {
    size_t line = 1, col = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// Parses and reads `text`; failures become the message with its position.
template <class T, class F>
ReadResult<T> read_text(std::string_view text, F&& read) {
    // Nesting of 128 levels or more is refused before the tree is built (the record reader alone allows 128).
    if (auto deep = cj::bracket_at_depth(text, cj::kMaxDepth))
        return ReadError{"recursion limit exceeded" + position(text, *deep + 1)};
    cj::Document doc;
    auto parsed = cj::parse_into(doc, text);
    if (auto* e = std::get_if<cj::ReadError>(&parsed)) {
        // An empty or cut-off text is an end-of-input fault, reported where the text ends.
        std::string at_end = position(text, text.size());
        // Three cases become an end-of-input error: text that is only whitespace, a parser message
        // naming end of input, or any other error except trailing characters whose reported
        // position equals the position of the last byte.
        if (blank(text) || e->message.find("unexpected end of input") != std::string::npos ||
            (e->message != "trailing characters" && " at line " + std::to_string(e->line) + " column " +
                                                            std::to_string(e->column) == at_end)) {
            return ReadError{"EOF while parsing a value" + at_end};
        }
        // Any other parse error keeps the parser's own text, position included.
        return ReadError{e->text()};
    }
    try {
        // Field readers fail by throwing ReadFailure from inside walk or read_enum, and the
        // failure is caught here once.
        return read(doc.root(), Mode{true});
    } catch (cj::ReadFailure& f) {
        return ReadError{f.error.text()};
    }
}

// Declared noreturn, so read_enum's paths that call it need no return value after it.
[[noreturn]] void unknown_variant(const cj::Value& at, std::string_view got, std::initializer_list<std::string_view> texts) {
    at.fail(cj::unknown_variant_message(got, std::vector<std::string_view>(texts)));
}

// A unit enumeration: its text, or {"Text": null}.
size_t read_enum(const cj::Value& v, std::initializer_list<std::string_view> texts, Mode m) {
    // Returns the index of the exact, case-sensitive match. Callers cast the index to the
    // enumeration, so texts must follow enumerator order.
    auto find = [&](const std::string& s) -> std::optional<size_t> {
        size_t i = 0;
        for (std::string_view t : texts) {
            if (t == s) return i;
            ++i;
        }
        return std::nullopt;
    };
    if (v.is_string()) {
        if (auto i = find(v.text())) return *i;
        unknown_variant(v, v.text(), texts);
    }
    if (v.is_object()) {
        const auto& ms = v.members();
        // The tagged form needs exactly one key whose value is null; for example, {"Sell": null}
        // reads as index 1.
        if (ms.size() != 1) v.invalid_value("map with a single key");
        auto i = find(ms[0].key);
        // An unknown key is reported at the end of the key rather than at the object.
        if (!i) v.document().fail_at(ms[0].key_end, cj::unknown_variant_message(ms[0].key, std::vector<std::string_view>(texts)));
        if (!ms[0].value.is_null()) ms[0].value.invalid_type("unit");
        return *i;
    }
    // Numbers, arrays, booleans and null are refused, with a message that depends on the input
    // mode.
    v.invalid_type(m.text ? "variant identifier" : "string or map");
}

// null gives no value; anything else goes to as_f64, which refuses non-numbers.
std::optional<double> opt_f64(const cj::Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_f64();
}

// Where the first element past `keep` starts (for the text form's "trailing characters").
size_t element_start_after(const cj::Value& array, size_t keep) {
    std::string_view t = array.document().text();
    size_t i = array.items()[keep - 1].end_offset();
    auto skip = [&] {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    };
    skip();
    if (i < t.size() && t[i] == ',') ++i;
    skip();
    return i;
}

// Walks an object's members in document order (a repeated known key is refused where it stands) or an array's
// elements in field order; `field(i, value)` reads field i.
template <size_t N, class F>
std::array<bool, N> walk(const cj::Value& v, std::string_view record, const std::array<std::string_view, N>& names,
                         size_t required, Mode m, F&& field) {
    // seen tells callers which fields were present, so an absent optional can be told apart from a
    // given one.
    std::array<bool, N> seen{};
    if (v.is_object()) {
        for (const cj::Value::Member& mem : v.members()) {
            for (size_t i = 0; i < N; ++i) {
                if (mem.key != names[i]) continue;
                // A repeated known key fails at its own position. Unknown keys are skipped, even
                // when repeated.
                if (seen[i]) v.document().fail_at(mem.key_end, "duplicate field `" + mem.key + "`");
                seen[i] = true;
                field(i, mem.value);
                break;
            }
        }
        // The required fields are the first `required` names, so each names array must list its
        // required fields first.
        for (size_t i = 0; i < required; ++i)
            if (!seen[i]) v.fail("missing field `" + std::string(names[i]) + "`");
        return seen;
    }
    if (v.is_array()) {
        const auto& items = v.items();
        // Too many elements: the text form reports trailing characters at the first surplus
        // element, and the value form reports an invalid length.
        if (items.size() > N) {
            if (m.text) v.document().fail_at(element_start_after(v, N) + 1, "trailing characters");
            v.fail("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
        }
        // Element i fills field i. Trailing optional fields that are missing keep their defaults.
        for (size_t i = 0; i < items.size(); ++i) {
            seen[i] = true;
            field(i, items[i]);
        }
        // Checked after the elements are read, so a type error in an earlier element is reported
        // before a short length.
        if (items.size() < required) {
            v.fail("invalid length " + std::to_string(items.size()) + ", expected struct " + std::string(record) +
                   " with " + std::to_string(required) + (required == 1 ? " element" : " elements"));
        }
        return seen;
    }
    // Scalars and any other non-container value are refused as a whole.
    v.invalid_type("struct " + std::string(record));
}

// Sets the field order of the array form and the bit order of FastScanner's seen mask; the first
// three are the required fields.
constexpr std::array<std::string_view, 9> kArgsNames{"symbol",      "side",      "quantity",      "order_type", "price",
                                                       "stop_loss",   "take_profit", "time_in_force", "extras"};


// ---- the fast path ----
// Reading an order request is on every placement, so well-formed requests are read by a direct scanner that builds
// no tree. It accepts only what it is sure of (plain strings without escapes or non-ASCII bytes, the object form,
// known keys once each, shallow extras) and gives up on anything else; the full reader then reads the same text and
// gives the result or the exact error. Measured by bench/native/bench_trading_tools.cpp.
class FastScanner {
public:
    explicit FastScanner(std::string_view t) : p_(t.data()), end_(t.data() + t.size()) {}

    // Gives nullopt for anything off the fast path and never reports an error; the caller re-reads
    // the same text with the full reader.
    std::optional<PlaceOrderArgs> args() {
        PlaceOrderArgs a;
        ws();
        if (!eat('{')) return std::nullopt;
        // One bit per entry of kArgsNames; bits 0 to 2 are the required symbol, side and quantity.
        unsigned seen = 0;
        ws();
        if (peek() == '}') return std::nullopt;  // missing fields: the full reader reports it
        for (;;) {
            std::string_view key;
            if (!string_view(key)) return std::nullopt;
            ws();
            if (!eat(':')) return std::nullopt;
            ws();
            int field = index_of(key);
            if (field >= 0) {
                // A repeated known key leaves the fast path so the full reader can report the
                // duplicate with its position.
                if (seen & (1u << field)) return std::nullopt;
                seen |= 1u << field;
                if (!read_field(a, field)) return std::nullopt;
            } else if (!skip(0)) {
                return std::nullopt;
            }
            ws();
            if (eat(',')) {
                ws();
                continue;
            }
            if (eat('}')) break;
            return std::nullopt;
        }
        ws();
        // Trailing non-whitespace, or a missing required field (mask 7 is bits 0, 1 and 2), falls
        // back to the full reader.
        if (p_ != end_ || (seen & 7u) != 7u) return std::nullopt;
        return a;
    }

private:
    // Extras nested deeper than this, or objects with more members, are left to the full reader.
    static constexpr int kMaxExtrasDepth = 32;
    static constexpr size_t kMaxMembers = 8;

    // Returns NUL at the end, so comparisons with real characters simply fail.
    [[gnu::always_inline]] char peek() const { return p_ < end_ ? *p_ : '\0'; }
    [[gnu::always_inline]] bool eat(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    [[gnu::always_inline]] void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool literal(std::string_view lit) {
        // The length is checked first so the comparison never reads past the end.
        if ((size_t)(end_ - p_) < lit.size() || std::string_view(p_, lit.size()) != lit) return false;
        p_ += lit.size();
        return true;
    }
    // A string of printable ASCII without escapes.
    bool string_view(std::string_view& out) {
        if (!eat('"')) return false;
        // The first quote ends the string. That is correct only because any backslash is refused
        // below.
        const char* close = (const char*)std::memchr(p_, '"', (size_t)(end_ - p_));
        if (!close) return false;
        for (const char* q = p_; q < close; ++q) {
            unsigned char c = (unsigned char)*q;
            // Backslashes, control bytes and non-ASCII bytes all leave the fast path, so accepted
            // text needs no unescaping or UTF-8 checks.
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
        }
        out = std::string_view(p_, (size_t)(close - p_));
        p_ = close + 1;
        return true;
    }
    // A number in the JSON grammar. `integer` tells whether it had neither fraction nor exponent.
    bool number_span(std::string_view& out, bool& integer) {
        const char* start = p_;
        eat('-');
        // A leading zero stands alone. In "01" the span stops after 0, and the following 1 then
        // fails the caller's next expected character.
        if (eat('0')) {
        } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        integer = true;
        if (eat('.')) {
            integer = false;
            // A dot must be followed by a digit, as in JSON, so "1." is refused.
            if (!(p_ < end_ && *p_ >= '0' && *p_ <= '9')) return false;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (!eat('+')) eat('-');
            if (!(p_ < end_ && *p_ >= '0' && *p_ <= '9')) return false;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        out = std::string_view(start, (size_t)(p_ - start));
        return true;
    }
    bool f64(double& out) {
        std::string_view span;
        bool integer;
        if (!number_span(span, integer)) return false;
        // An integer that overflows int64 fails from_chars here and falls back to the full reader.
        if (integer) {
            // As the full reader: the integer first (so "-0" is 0.0), then converted.
            int64_t i;
            auto r = std::from_chars(span.data(), span.data() + span.size(), i);
            if (r.ec != std::errc() || r.ptr != span.data() + span.size()) return false;
            out = (double)i;
            return true;
        }
        // A fraction or exponent out of double's range makes from_chars fail, which also falls
        // back.
        auto r = std::from_chars(span.data(), span.data() + span.size(), out);
        return r.ec == std::errc() && r.ptr == span.data() + span.size();
    }
    bool opt_f64(std::optional<double>& out) {
        // null clears the field. Any other text goes to the number parser and fails there unless
        // it is a number.
        if (literal("null")) {
            out.reset();
            return true;
        }
        double v;
        if (!f64(v)) return false;
        out = v;
        return true;
    }
    template <class E>
    bool enumeration(E& out, std::initializer_list<std::string_view> texts) {
        std::string_view s;
        if (!string_view(s)) return false;
        int i = 0;
        for (std::string_view t : texts) {
            if (t == s) {
                // The cast relies on texts being listed in enumerator order.
                out = (E)i;
                return true;
            }
            ++i;
        }
        return false;
    }
    static int index_of(std::string_view key) {
        for (size_t i = 0; i < kArgsNames.size(); ++i)
            if (kArgsNames[i] == key) return (int)i;
        return -1;
    }
    bool read_field(PlaceOrderArgs& a, int field) {
        switch (field) {
            case 0: {
                std::string_view s;
                if (!string_view(s)) return false;
                a.symbol.assign(s);
                return true;
            }
            case 1: return enumeration(a.side, {"Buy", "Sell"});
            case 2: return f64(a.quantity);
            case 3: return enumeration(a.order_type, {"Limit", "Market"});
            case 4: return opt_f64(a.price);
            case 5: return opt_f64(a.stop_loss);
            case 6: return opt_f64(a.take_profit);
            case 7: return enumeration(a.time_in_force, {"GTC", "IOC", "FOK"});
            // extras is read as any JSON value at depth 0.
            case 8: return value(a.extras, 0);
        }
        return false;
    }
    // Any value, as the full reader's DOM gives it: unsigned for non-negative integers, keys in ascending order.
    bool value(nlohmann::ordered_json& out, int depth) {
        using J = nlohmann::ordered_json;
        // Depth counts nesting inside extras; more than 32 levels leaves the fast path.
        if (depth > kMaxExtrasDepth) return false;
        char c = peek();
        if (c == '"') {
            std::string_view s;
            if (!string_view(s)) return false;
            out = std::string(s);
            return true;
        }
        // The comma expression assigns and yields true, but only after the literal has matched.
        if (c == 'n') return literal("null") && (out = nullptr, true);
        if (c == 't') return literal("true") && (out = true, true);
        if (c == 'f') return literal("false") && (out = false, true);
        if (c == '[') {
            ++p_;
            out = J::array();
            ws();
            if (eat(']')) return true;
            for (;;) {
                J item;
                if (!value(item, depth + 1)) return false;
                out.push_back(std::move(item));
                ws();
                if (eat(',')) {
                    ws();
                    continue;
                }
                return eat(']');
            }
        }
        if (c == '{') {
            ++p_;
            // Keys are views into the text (the fast path has no escapes); up to kMaxMembers members are gathered on
            // the stack and the object is built once, sorted. A larger object is left to the full reader.
            std::pair<std::string_view, J> members[kMaxMembers];
            size_t n = 0;
            ws();
            if (!eat('}')) {
                for (;;) {
                    if (n == kMaxMembers) return false;
                    std::string_view key;
                    if (!string_view(key)) return false;
                    ws();
                    if (!eat(':')) return false;
                    ws();
                    members[n].first = key;
                    if (!value(members[n].second, depth + 1)) return false;
                    ++n;
                    ws();
                    if (eat(',')) {
                        ws();
                        continue;
                    }
                    if (!eat('}')) return false;
                    break;
                }
            }
            // Sorting brings equal keys next to each other, which the duplicate check below relies
            // on.
            std::sort(members, members + n, [](const auto& x, const auto& y) { return x.first < y.first; });
            for (size_t i = 1; i < n; ++i)
                if (members[i].first == members[i - 1].first) return false;  // a repeated key: the full reader decides
            out = J::object();
            auto& obj = out.get_ref<J::object_t&>();
            // Members are inserted in sorted order, and ordered_json keeps insertion order, so the
            // result matches the full reader's key order.
            obj.reserve(n);
            for (size_t i = 0; i < n; ++i) obj.emplace(std::string(members[i].first), std::move(members[i].second));
            return true;
        }
        std::string_view span;
        bool integer;
        if (!number_span(span, integer)) return false;
        if (integer) {
            // Example: -5 becomes number_integer and 5 becomes number_unsigned.
            if (span[0] == '-') {
                int64_t i;
                auto r = std::from_chars(span.data(), span.data() + span.size(), i);
                if (r.ec != std::errc() || r.ptr != span.data() + span.size()) return false;
                out = i;
            } else {
                uint64_t u;
                auto r = std::from_chars(span.data(), span.data() + span.size(), u);
                if (r.ec != std::errc() || r.ptr != span.data() + span.size()) return false;
                out = u;
            }
            return true;
        }
        double d;
        auto r = std::from_chars(span.data(), span.data() + span.size(), d);
        if (r.ec != std::errc() || r.ptr != span.data() + span.size()) return false;
        out = d;
        return true;
    }
    // An unknown key's value, checked as strictly as it would be read.
    bool skip(int depth) {
        nlohmann::ordered_json ignored;
        return value(ignored, depth);
    }

    const char* p_;
    const char* end_;
};

// Fills a PlaceOrderArgs from either the object or the array form; fields that are not given keep
// the struct's defaults.
PlaceOrderArgs read_args(const cj::Value& v, Mode m) {
    PlaceOrderArgs a;
    // The array form is checked against all nine fields; the object form against the three required ones.
    auto field = [&](size_t i, const cj::Value& x) {
        switch (i) {
            case 0: a.symbol = x.as_string(); break;
            case 1: a.side = (OrderSide)read_enum(x, {"Buy", "Sell"}, m); break;
            case 2: a.quantity = x.as_f64(); break;
            case 3: a.order_type = (OrderKind)read_enum(x, {"Limit", "Market"}, m); break;
            case 4: a.price = opt_f64(x); break;
            case 5: a.stop_loss = opt_f64(x); break;
            case 6: a.take_profit = opt_f64(x); break;
            case 7: a.time_in_force = (kelvo_llm::TimeInForce)read_enum(x, {"GTC", "IOC", "FOK"}, m); break;
            // extras is converted from the document value into an ordered_json.
            case 8: a.extras = cj::to_json_value(x); break;
        }
    };
    // Example: the array ["BTC-USDT", "Buy"] fails with length 2 and "expected struct
    // PlaceOrderArgs with 9 elements"; walk alone would say 3.
    if (v.is_array() && v.items().size() < 3) {
        // An array shorter than the required fields is measured against the full field count.
        v.fail("invalid length " + std::to_string(v.items().size()) + ", expected struct PlaceOrderArgs with 9 elements");
    }
    walk(v, "PlaceOrderArgs", kArgsNames, 3, m, field);
    return a;
}

constexpr std::array<std::string_view, 7> kAckNames{"order_id", "symbol", "side", "quantity", "status", "timestamp_ms",
                                                      "confirm_token"};

// Same shape as read_args: six required fields, and confirm_token optional.
OrderAck read_ack(const cj::Value& v, Mode m) {
    OrderAck a;
    if (v.is_array() && v.items().size() < 6) {
        v.fail("invalid length " + std::to_string(v.items().size()) + ", expected struct OrderAck with 7 elements");
    }
    walk(v, "OrderAck", kAckNames, 6, m, [&](size_t i, const cj::Value& x) {
        switch (i) {
            case 0: a.order_id = x.as_string(); break;
            case 1: a.symbol = x.as_string(); break;
            case 2: a.side = (OrderSide)read_enum(x, {"Buy", "Sell"}, m); break;
            case 3: a.quantity = x.as_f64(); break;
            case 4: a.status = x.as_string(); break;
            case 5: a.timestamp_ms = x.as_i64(); break;
            case 6:
                // An explicit null leaves confirm_token empty, just like an absent key.
                if (!x.is_null()) a.confirm_token = x.as_string();
                break;
        }
    });
    return a;
}

// An optional text record of one field ({"key": str|null} or [value]).
std::optional<std::string> read_optional_text(std::string_view text, std::string_view record, std::string_view key) {
    std::array<std::string_view, 1> names{key};
    auto r = read_text<std::optional<std::string>>(text, [&](const cj::Value& v, Mode m) {
        std::optional<std::string> out;
        // An empty array is refused here because walk, with zero required fields, would accept it.
        if (v.is_array() && v.items().empty()) {
            v.fail("invalid length 0, expected struct " + std::string(record) + " with 1 element");
        }
        // With no required field, an object without the key, such as {}, reads as no value.
        walk(v, record, names, 0, m, [&](size_t, const cj::Value& x) {
            if (!x.is_null()) out = x.as_string();
        });
        return out;
    });
    // Any read error also yields nullopt; the query tools then apply no filter.
    if (auto* s = std::get_if<std::optional<std::string>>(&r)) return std::move(*s);
    return std::nullopt;
}

}  // namespace

ReadResult<PlaceOrderArgs> read_place_order_args(std::string_view text) {
    // The fast path only ever accepts. When it gives up, the full reader runs on the same text, so
    // every error message comes from read_text.
    if (auto fast = FastScanner(text).args()) return std::move(*fast);
    return read_text<PlaceOrderArgs>(text, read_args);
}

// Mode{false} makes messages use the value form; there is no depth pre-check and no end-of-input
// rewriting here.
ReadResult<PlaceOrderArgs> read_place_order_args_value(const nlohmann::ordered_json& value) {
    // The value goes through its text once so that one reader serves both inputs; positions are dropped.
    std::string text;
    try {
        // dump throws on a string that is not valid UTF-8.
        text = value.dump();
    } catch (const nlohmann::json::exception&) {
        return ReadError{"invalid value: string with invalid UTF-8, expected a string"};  // a C++ caller's bytes
    }
    cj::Document doc;
    auto parsed = cj::parse_into(doc, text);
    // Only the message is kept, without the position that text() would add.
    if (auto* e = std::get_if<cj::ReadError>(&parsed)) return ReadError{e->message};
    try {
        return read_args(doc.root(), Mode{false});
    } catch (cj::ReadFailure& f) {
        // The message is moved out of the failure and left without a position.
        return ReadError{std::move(f.error.message)};
    }
}

// OrderAck has no fast path; every text goes through read_text.
ReadResult<OrderAck> read_order_ack(std::string_view text) { return read_text<OrderAck>(text, read_ack); }

namespace {

// A parsed value goes through its text once so that one reader serves both inputs; positions are dropped.
template <class T, class F>
ReadResult<T> read_value(const nlohmann::ordered_json& value, F&& read) {
    std::string text;
    try {
        text = value.dump();
    } catch (const nlohmann::json::exception&) {
        return ReadError{"invalid value: string with invalid UTF-8, expected a string"};
    }
    cj::Document doc;
    auto parsed = cj::parse_into(doc, text);
    if (auto* e = std::get_if<cj::ReadError>(&parsed)) return ReadError{e->message};
    try {
        return read(doc.root(), Mode{false});
    } catch (cj::ReadFailure& f) {
        return ReadError{std::move(f.error.message)};
    }
}

// Reads the one-field cancel record; walk maps every index to order_id because names has a single
// entry.
CancelOrderArgs read_cancel(const cj::Value& v, Mode m) {
    static constexpr std::array<std::string_view, 1> names{"order_id"};
    CancelOrderArgs a;
    walk(v, "CancelOrderArgs", names, 1, m, [&](size_t, const cj::Value& x) { a.order_id = x.as_string(); });
    return a;
}

// new_req is read by read_args with the same mode, so its nested errors use the same message style
// and length rules as a top-level request.
ReplaceOrderArgs read_replace(const cj::Value& v, Mode m) {
    static constexpr std::array<std::string_view, 2> names{"order_id", "new_req"};
    ReplaceOrderArgs a;
    walk(v, "ReplaceOrderArgs", names, 2, m, [&](size_t i, const cj::Value& x) {
        if (i == 0) a.order_id = x.as_string();
        else a.new_req = read_args(x, m);
    });
    return a;
}

}  // namespace

ReadResult<CancelOrderArgs> read_cancel_order_args_value(const nlohmann::ordered_json& value) {
    return read_value<CancelOrderArgs>(value, read_cancel);
}

ReadResult<ReplaceOrderArgs> read_replace_order_args_value(const nlohmann::ordered_json& value) {
    return read_value<ReplaceOrderArgs>(value, read_replace);
}

ReadResult<CancelOrderArgs> read_cancel_order_args(std::string_view text) {
    return read_text<CancelOrderArgs>(text, read_cancel);
}

ReadResult<ReplaceOrderArgs> read_replace_order_args(std::string_view text) {
    return read_text<ReplaceOrderArgs>(text, read_replace);
}

// Shared by the query tools; record only changes the struct name in messages.
std::optional<std::string> read_symbol_filter(std::string_view text, std::string_view record) {
    return read_optional_text(text, record, "symbol");
}

std::optional<std::string> read_finish_note(std::string_view text) {
    return read_optional_text(text, "FinishBarArgs", "note");
}

int64_t now_ms() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    // A clock reading before the epoch gives 0 instead of a negative time.
    if (d.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// ---- writers ----

void append_float(std::string& out, double v) {
    // NaN and infinities have no JSON form and are written as null; finite values go to
    // append_debug_float.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    append_debug_float(out, v);
}

namespace {

// An absent value and a non-finite one both come out as null.
void append_opt(std::string& out, const std::optional<double>& v) {
    if (v) append_float(out, *v);
    else out += "null";
}

// A literal appended with its length known at compile time (the writers are on every tool call).
template <size_t N>
void lit(std::string& out, const char (&text)[N]) {
    // N counts the terminating NUL, hence N − 1.
    out.append(text, N - 1);
}

// The key is written without escaping, so it must be a plain literal.
void append_key(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

}  // namespace

// The compact counterpart of append_pretty: no whitespace, floats through append_float, and
// discarded or binary values as null.
void append_json(std::string& out, const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::null:
        case T::discarded: out += "null"; return;
        case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case T::number_integer: out += std::to_string(v.get<int64_t>()); return;
        case T::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
        case T::number_float: append_float(out, v.get<double>()); return;
        case T::string: cj::append_string(out, v.get_ref<const std::string&>()); return;
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                append_json(out, item);
            }
            out += ']';
            return;
        }
        case T::object: {
            out += '{';
            bool first = true;
            // Keys are written in the order the object stores them.
            for (const auto& [k, item] : v.items()) {
                if (!first) out += ',';
                first = false;
                cj::append_string(out, k);
                out += ':';
                append_json(out, item);
            }
            out += '}';
            return;
        }
        case T::binary: out += "null"; return;
    }
}

// Every field is always written, with absent optionals as null, so the output always has the same
// nine keys.
std::string write(const PlaceOrderArgs& a) {
    std::string out;
    // The reservation is only an estimate; longer output still grows the string.
    out.reserve(320);
    lit(out, "{\"symbol\":");
    cj::append_string(out, a.symbol);
    lit(out, ",\"side\":\"");
    out += side_text(a.side);
    lit(out, "\",\"quantity\":");
    append_float(out, a.quantity);
    lit(out, ",\"order_type\":\"");
    out += kind_text(a.order_type);
    lit(out, "\",\"price\":");
    append_opt(out, a.price);
    lit(out, ",\"stop_loss\":");
    append_opt(out, a.stop_loss);
    lit(out, ",\"take_profit\":");
    append_opt(out, a.take_profit);
    lit(out, ",\"time_in_force\":\"");
    out += tif_text(a.time_in_force);
    lit(out, "\",\"extras\":");
    append_json(out, a.extras);
    out += '}';
    return out;
}

void append(std::string& out, const OrderAck& a) {
    lit(out, "{\"order_id\":");
    cj::append_string(out, a.order_id);
    lit(out, ",\"symbol\":");
    cj::append_string(out, a.symbol);
    lit(out, ",\"side\":\"");
    out += side_text(a.side);
    lit(out, "\",\"quantity\":");
    append_float(out, a.quantity);
    lit(out, ",\"status\":");
    cj::append_string(out, a.status);
    lit(out, ",\"timestamp_ms\":");
    out += std::to_string(a.timestamp_ms);
    // confirm_token is omitted entirely when absent rather than written as null.
    if (a.confirm_token) {
        lit(out, ",\"confirm_token\":");
        cj::append_string(out, *a.confirm_token);
    }
    out += '}';
}

std::string write(const OrderAck& a) {
    std::string out;
    out.reserve(128);
    append(out, a);
    return out;
}

// Writes the balance object with its own as_of_ms, then the positions, each with its own
// timestamp.
std::string write(const PortfolioSnapshot& p) {
    std::string out;
    out += "{\"balance\":{\"currencies\":[";
    for (size_t i = 0; i < p.balance.currencies.size(); ++i) {
        const auto& c = p.balance.currencies[i];
        if (i) out += ',';
        out += "{\"currency\":";
        cj::append_string(out, c.currency);
        out += ",\"free\":";
        append_float(out, c.free);
        out += ",\"locked\":";
        append_float(out, c.locked);
        out += '}';
    }
    out += "],";
    append_key(out, "as_of_ms");
    // as_of_ms is written as an integer with to_string, not through append_float.
    out += std::to_string(p.balance.as_of_ms);
    out += "},\"positions\":[";
    for (size_t i = 0; i < p.positions.size(); ++i) {
        const auto& s = p.positions[i];
        if (i) out += ',';
        out += "{\"symbol\":";
        cj::append_string(out, s.symbol);
        out += ",\"quantity\":";
        append_float(out, s.quantity);
        out += ",\"entry_price\":";
        append_float(out, s.entry_price);
        out += ",\"unrealized_pnl\":";
        append_float(out, s.unrealized_pnl);
        out += ",\"as_of_ms\":";
        out += std::to_string(s.as_of_ms);
        out += '}';
    }
    out += "]}";
    return out;
}

// ---- debug forms ----

std::string debug_json(const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::null:
        case T::discarded:
        // Discarded and binary values print as Null, the same as null.
        case T::binary: return "Null";
        case T::boolean: return std::string("Bool(") + (v.get<bool>() ? "true" : "false") + ")";
        case T::number_integer: return "Number(" + std::to_string(v.get<int64_t>()) + ")";
        case T::number_unsigned: return "Number(" + std::to_string(v.get<uint64_t>()) + ")";
        // Floats use the text library's debug form, not append_float, so a non-finite value is
        // printed rather than turned into null.
        case T::number_float: return "Number(" + kelvo_core::text::debug(v.get<double>()) + ")";
        case T::string: return "String(" + kelvo_core::text::debug_quoted(v.get_ref<const std::string&>()) + ")";
        case T::array: {
            std::string out = "Array [";
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                out += debug_json(item);
            }
            return out + "]";
        }
        case T::object: {
            std::string out = "Object {";
            bool first = true;
            for (const auto& [k, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += kelvo_core::text::debug_quoted(k) + ": " + debug_json(item);
            }
            return out + "}";
        }
    }
    // Reached only for a type outside the enumerated ones.
    return "Null";
}

// Fields appear in kArgsNames order: strings quoted, enumerations bare, optionals through
// debug_optional and extras through debug_json.
std::string debug(const PlaceOrderArgs& a) {
    return "PlaceOrderArgs { symbol: " + kelvo_core::text::debug_quoted(a.symbol) + ", side: " + side_text(a.side) +
           ", quantity: " + kelvo_core::text::debug(a.quantity) + ", order_type: " + kind_text(a.order_type) +
           ", price: " + kelvo_core::text::debug_optional(a.price) +
           ", stop_loss: " + kelvo_core::text::debug_optional(a.stop_loss) +
           ", take_profit: " + kelvo_core::text::debug_optional(a.take_profit) +
           ", time_in_force: " + tif_text(a.time_in_force) + ", extras: " + debug_json(a.extras) + " }";
}

}  // namespace kelvo_llm::trading
