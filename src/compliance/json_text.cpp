#include "compliance/json_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kelvo_compliance::json {

void append_string(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;  // start of the pending run of bytes that need no escape
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(u, 6);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void append_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0.0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view s(buf, (size_t)(r.ptr - buf));
    size_t e = s.find('e');
    char digits[24];
    int n = 0;
    for (char c : s.substr(0, e))
        if (c != '.') digits[n++] = c;
    while (n > 1 && digits[n - 1] == '0') --n;
    int exp10 = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp10);
    if (std::signbit(v)) out.push_back('-');
    if (exp10 < -5 || exp10 >= 16) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits + 1, (size_t)(n - 1));
        }
        out.push_back('e');
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, exp10);
        out.append(eb, er.ptr);
        return;
    }
    int point = exp10 + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append((size_t)(-point), '0');
        out.append(digits, (size_t)n);
    } else if (point >= n) {
        out.append(digits, (size_t)n);
        out.append((size_t)(point - n), '0');
        out += ".0";
    } else {
        out.append(digits, (size_t)point);
        out.push_back('.');
        out.append(digits + point, (size_t)(n - point));
    }
}

std::string float_text(double v) {
    std::string s;
    append_float(s, v);
    return s;
}

namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kSecPerDay = 86400;

void split(kelvo_core::UtcTime t, int64_t& days, int64_t& sod, int64_t& nanos) {
    int64_t secs = t.ns / kNsPerSec;
    nanos = t.ns % kNsPerSec;
    if (nanos < 0) {
        nanos += kNsPerSec;
        --secs;
    }
    days = secs / kSecPerDay;
    sod = secs % kSecPerDay;
    if (sod < 0) {
        sod += kSecPerDay;
        --days;
    }
}

void put2(char* p, unsigned v) {
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
}

}  // namespace

void append_time(std::string& out, kelvo_core::UtcTime t) {
    int64_t days, sod, nanos;
    split(t, days, sod, nanos);
    int64_t y;
    unsigned m, d;
    kelvo_core::civil_from_days(days, y, m, d);
    char buf[48];
    size_t n;
    if (y >= 0 && y <= 9999) {
        put2(buf, unsigned(y / 100));
        put2(buf + 2, unsigned(y % 100));
        n = 4;
    } else {
        n = (size_t)std::snprintf(buf, sizeof buf, "%+05lld", (long long)y);
    }
    char* p = buf + n;
    p[0] = '-';
    put2(p + 1, m);
    p[3] = '-';
    put2(p + 4, d);
    p[6] = 'T';
    put2(p + 7, unsigned(sod / 3600));
    p[9] = ':';
    put2(p + 10, unsigned(sod / 60 % 60));
    p[12] = ':';
    put2(p + 13, unsigned(sod % 60));
    n += 15;
    out.append(buf, n);
    if (nanos != 0) {
        int width;
        int64_t frac;
        if (nanos % 1000000 == 0) {
            width = 3;
            frac = nanos / 1000000;
        } else if (nanos % 1000 == 0) {
            width = 6;
            frac = nanos / 1000;
        } else {
            width = 9;
            frac = nanos;
        }
        char fb[12];
        fb[0] = '.';
        for (int i = width; i >= 1; --i) {
            fb[i] = char('0' + frac % 10);
            frac /= 10;
        }
        out.append(fb, (size_t)width + 1);
    }
    out.push_back('Z');
}

std::string time_text(kelvo_core::UtcTime t) {
    std::string s;
    append_time(s, t);
    return s;
}

void append_value(std::string& out, const nlohmann::ordered_json& v) {
    using V = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case V::null:
        case V::discarded: out += "null"; return;
        case V::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case V::number_integer: out += std::to_string(v.get<int64_t>()); return;
        case V::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
        case V::number_float: append_float(out, v.get<double>()); return;
        case V::string: append_string(out, v.get_ref<const std::string&>()); return;
        case V::binary: out += "null"; return;
        case V::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                append_value(out, item);
            }
            out.push_back(']');
            return;
        }
        case V::object: {
            // Objects built by this component already hold their keys in order: write those without sorting.
            bool sorted = true;
            const std::string* prev = nullptr;
            for (auto it = v.begin(); it != v.end() && sorted; ++it) {
                if (prev && !(*prev < it.key())) sorted = false;
                prev = &it.key();
            }
            if (sorted) {
                out.push_back('{');
                bool first = true;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!first) out.push_back(',');
                    first = false;
                    append_string(out, it.key());
                    out.push_back(':');
                    append_value(out, it.value());
                }
                out.push_back('}');
                return;
            }
            std::vector<std::pair<const std::string*, const nlohmann::ordered_json*>> items;
            items.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
            std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out.push_back('{');
            bool first = true;
            for (const auto& [key, value] : items) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, *key);
                out.push_back(':');
                append_value(out, *value);
            }
            out.push_back('}');
            return;
        }
    }
}

Date date_of(kelvo_core::UtcTime t) {
    int64_t days, sod, nanos;
    split(t, days, sod, nanos);
    Date d{};
    kelvo_core::civil_from_days(days, d.year, d.month, d.day);
    return d;
}

std::string date_text(const Date& d) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", (long long)d.year, d.month, d.day);
    return std::string(buf, (size_t)n);
}

kelvo_core::UtcTime midnight(const Date& d) {
    return kelvo_core::UtcTime{kelvo_core::days_from_civil(d.year, d.month, d.day) * kSecPerDay * kNsPerSec};
}

}  // namespace kelvo_compliance::json
