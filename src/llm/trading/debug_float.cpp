/*
 * Splits the shortest scientific form from to_chars into its significant digits and exponent, then
 * lays them out either as plain decimal text or as exponent text.
 */
#include "llm/trading/debug_float.hpp"

#include <charconv>
#include <cmath>

namespace kelvo_llm::trading {

void append_debug_float(std::string& out, double v) {
    if (v == 0.0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    double a = std::fabs(v);
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    // "d[.ddd]e±XX": the significant digits and the decimal exponent of the first one.
    char digits[24];
    int n = 0;
    const char* p = buf;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    while (n > 1 && digits[n - 1] == '0') --n;
    ++p;  // 'e'
    bool neg_exp = *p == '-';
    // Skips the exponent sign, which scientific output always writes.
    ++p;
    int exp10 = 0;
    for (; p < r.ptr; ++p) exp10 = exp10 * 10 + (*p - '0');
    if (neg_exp) exp10 = -exp10;

    if (std::signbit(v)) out += '-';
    if (a >= 1e16 || a < 1e-4) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, (size_t)(n - 1));
        }
        // The exponent is printed with no '+' and no padding, so 2.5e-5 comes out as "2.5e-5".
        out += 'e';
        char e[8];
        auto er = std::to_chars(e, e + sizeof e, exp10);
        out.append(e, er.ptr);
        return;
    }
    // For example, 1234.5 gives digits 12345, exp 3 and point 4, so "1234.5". 100 gives point 3,
    // past n=1, so "100.0". 0.00123 gives point -2, so "0.00123".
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
        out += '.';
        out.append(digits + point, (size_t)(n - point));
    }
}

}  // namespace kelvo_llm::trading
