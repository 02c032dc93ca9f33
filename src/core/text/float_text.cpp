#include "core/text/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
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

namespace {

// Code points that print as nothing or move the text around: controls, format characters, line and paragraph
// separators, combining marks (they would attach to the quote), variation selectors, private use, non-characters.
bool invisible(uint32_t cp) {
    struct Range { uint32_t lo, hi; };
    static constexpr Range kRanges[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0600, 0x0605},
        {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x08E2, 0x08E2}, {0x180E, 0x180E},
        {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0xE000, 0xF8FF},
        {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
    };
    for (const Range& r : kRanges)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes are not valid UTF-8.
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
    unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = (unsigned char)s[i + k];
        if ((cc >> 6) != 0x2) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    return n;
}

}  // namespace

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        size_t n = decode_utf8(s, i, cp);
        if (n == 0) {  // not UTF-8: keep the byte as it is
            out.push_back(s[i++]);
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (invisible(cp)) {
                    char b[16];
                    std::snprintf(b, sizeof b, "\\u{%x}", (unsigned)cp);
                    out += b;
                } else {
                    out.append(s.substr(i, n));
                }
        }
        i += n;
    }
    out += "\"";
    return out;
}

}  // namespace kelvo_core::text
