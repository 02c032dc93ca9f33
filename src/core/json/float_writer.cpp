/*
 * Writes nlohmann ordered_json as text by hand, so the float and string rules are fixed here.
 * Doubles go through to_chars for their shortest round-trip digits, and append_float then lays
 * those digits out either positionally or in exponent form. Strings escape only the quote, the
 * backslash and control bytes. The compact writer recurses through objects and arrays, optionally
 * sorting keys, while the pretty writer indents two spaces per level; both end in append_scalar
 * for leaves.
 */
#include "core/json/float_writer.hpp"

#include "core/text/float_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kelvo_core::json {

void append_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Zero is written directly because the digit layout below works on fabs(v) and would lose the
    // sign of -0.0.
    if (v == 0.0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form ("d.ddde±x"), then laid out by the decimal exponent.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view s(buf, (size_t)(r.ptr - buf));
    size_t e = s.find('e');
    // Holds the significand without its point: 1.2345e+03 gives digits "12345" and n = 5. A
    // shortest round-trip double needs at most 17 digits, so 24 is enough.
    char digits[24];
    size_t n = 0;
    for (char c : s.substr(0, e))
        if (c != '.') digits[n++] = c;
    int exp10 = 0;
    // Skips the '+' that to_chars writes, because from_chars does not accept it; "-05" parses as
    // -5.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp10);
    if (std::signbit(v)) out.push_back('-');
    int point = exp10 + 1;  // digits before the decimal point
    // The positional range is point from -4 to 16, that is, magnitudes from 1e-5 up to just below
    // 1e16. For example, 1e16 has point 17 and is written "1e16".
    if (point > -5 && point <= 16) {
        // Example: 2.5e-3 has point -2, so the output is "0." then "00" then "25", giving
        // "0.0025".
        if (point <= 0) {
            out += "0.";
            out.append((size_t)-point, '0');
            out.append(digits, n);
        } else if ((size_t)point >= n) {
            out.append(digits, n);
            out.append((size_t)point - n, '0');
            out += ".0";
        } else {
            out.append(digits, (size_t)point);
            out.push_back('.');
            out.append(digits + point, n - (size_t)point);
        }
        return;
    }
    // Exponent form keeps the digits and writes the exponent with no '+' and no leading zeros:
    // 1.5e16 gives "1.5e16" and 1e-7 gives "1e-7".
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, exp10);
    out.append(eb, (size_t)(er.ptr - eb));
}

std::string float_text(double v) {
    std::string s;
    append_float(s, v);
    return s;
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;  // start of the pending run of characters written as they are
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the run that ended just before this byte, then starts the next run after it.
        // Bytes 0x80 and above never stop a run, so UTF-8 passes through unchanged.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

namespace {

using nlohmann::ordered_json;

void append_scalar(std::string& out, const ordered_json& v, FloatRule floats = FloatRule::shortest) {
    switch (v.type()) {
        case ordered_json::value_t::null:
        case ordered_json::value_t::discarded: out += "null"; break;
        case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case ordered_json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
        case ordered_json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
        case ordered_json::value_t::number_float: {
            const double d = v.get<double>();
            // The debug form is used only for finite values; NaN and the infinities still go
            // through append_float and come out as null.
            if (floats == FloatRule::debug && std::isfinite(d))
                out += kelvo_core::text::debug(d);
            else
                append_float(out, d);
            break;
        }
        case ordered_json::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
        case ordered_json::value_t::binary: {
            // Bytes go out as an array of integers, the same as a list of small numbers.
            out.push_back('[');
            bool first = true;
            for (auto b : v.get_binary()) {
                if (!first) out.push_back(',');
                first = false;
                out += std::to_string((unsigned)b);
            }
            out.push_back(']');
            break;
        }
        default: break;
    }
}

void pretty(std::string& out, const ordered_json& v, int depth) {
    if (v.is_object() || v.is_array()) {
        bool obj = v.is_object();
        if (v.empty()) {
            out += obj ? "{}" : "[]";
            return;
        }
        out.push_back(obj ? '{' : '[');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            out.push_back('\n');
            // Members sit one level deeper than their bracket, and the closing bracket returns to
            // the parent's depth; at depth 0, members are indented two spaces.
            out.append((size_t)(depth + 1) * 2, ' ');
            if (obj) {
                append_string(out, it.key());
                out += ": ";
            }
            pretty(out, it.value(), depth + 1);
        }
        out.push_back('\n');
        out.append((size_t)depth * 2, ' ');
        out.push_back(obj ? '}' : ']');
        return;
    }
    // Leaves here always follow the shortest float rule, because pretty has no FloatRule
    // parameter.
    append_scalar(out, v);
}

bool keys_ascending(const ordered_json& object) {
    const std::string* prev = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Requires strictly ascending keys: an equal or smaller key returns false and sends the
        // object to the sorting path.
        if (prev && !(*prev < it.key())) return false;
        prev = &it.key();
    }
    return true;
}

}  // namespace

void append_compact(std::string& out, const ordered_json& v, KeyOrder order, FloatRule floats) {
    if (v.is_object()) {
        out.push_back('{');
        bool first = true;
        auto member = [&](const std::string& key, const ordered_json& value) {
            if (!first) out.push_back(',');
            first = false;
            append_string(out, key);
            out.push_back(':');
            append_compact(out, value, order, floats);
        };
        // When the keys are already ascending, stored order and sorted order are the same, so the
        // vector and the sort are skipped without changing the output.
        if (order == KeyOrder::stored || keys_ascending(v)) {  // objects built in order are written without sorting
            for (auto it = v.begin(); it != v.end(); ++it) member(it.key(), it.value());
        } else {
            // Holds pointers to keys and values rather than copies; they stay valid because v is
            // const for the whole write.
            std::vector<std::pair<const std::string*, const ordered_json*>> items;
            items.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
            std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            for (const auto& [key, value] : items) member(*key, *value);
        }
        out.push_back('}');
    } else if (v.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            append_compact(out, e, order, floats);
        }
        out.push_back(']');
    } else {
        append_scalar(out, v, floats);
    }
}

std::string dump_compact(const ordered_json& v, KeyOrder order, FloatRule floats) {
    std::string out;
    append_compact(out, v, order, floats);
    return out;
}

std::string dump_pretty(const ordered_json& v) {
    std::string out;
    pretty(out, v, 0);
    return out;
}

}  // namespace kelvo_core::json
