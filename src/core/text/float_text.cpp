#include "core/text/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvo_core::text {
namespace {

// Shortest round-trip decimal digits of a finite, non-zero |v| and the decimal exponent of the first digit:
// v = 0.d1d2d3... × 10^(exp10 + 1), i.e. d1.d2d3... × 10^exp10.
struct Digits {
    std::string digits;
    int exp10 = 0;
};

Digits shortest(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view s(buf, (size_t)(r.ptr - buf));
    auto e = s.find('e');
    Digits d;
    for (char c : s.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    d.exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

const char* non_finite(double v) {
    if (std::isnan(v)) return "NaN";
    return v > 0 ? "inf" : "-inf";
}

// Positional text of the digits; `min_frac` forces at least that many decimals (1 for the debug form).
std::string positional(const Digits& d, bool negative, int min_frac) {
    std::string out = negative ? "-" : "";
    int n = (int)d.digits.size();
    int point = d.exp10 + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append((size_t)(-point), '0');
        out += d.digits;
    } else if (point >= n) {
        out += d.digits;
        out.append((size_t)(point - n), '0');
        if (min_frac > 0) out += "." + std::string((size_t)min_frac, '0');
    } else {
        out += d.digits.substr(0, (size_t)point);
        out += ".";
        out += d.digits.substr((size_t)point);
    }
    return out;
}

}  // namespace

std::string display(double v) {
    if (!std::isfinite(v)) return non_finite(v);
    if (v == 0.0) return std::signbit(v) ? "-0" : "0";
    return positional(shortest(v), std::signbit(v), 0);
}

std::string debug(double v) {
    if (!std::isfinite(v)) return non_finite(v);
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    double a = std::fabs(v);
    Digits d = shortest(v);
    if (a >= 1e16 || a < 1e-4) {
        std::string out = std::signbit(v) ? "-" : "";
        out += d.digits.substr(0, 1);
        if (d.digits.size() > 1) out += "." + d.digits.substr(1);
        out += "e" + std::to_string(d.exp10);
        return out;
    }
    return positional(d, std::signbit(v), 1);
}

std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return non_finite(v);
    if (decimals < 0) decimals = 0;
    std::string buf(350 + (size_t)decimals, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    buf.resize((size_t)(r.ptr - buf.data()));
    return buf;
}

std::string debug_optional(std::optional<double> v) { return v ? "Some(" + debug(*v) + ")" : "None"; }

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char b[16];
                    std::snprintf(b, sizeof b, "\\u{%x}", c);
                    out += b;
                } else {
                    out.push_back((char)c);
                }
        }
    }
    out += "\"";
    return out;
}

}  // namespace kelvo_core::text
