// Exact decimal numbers: a sign, a 96-bit unsigned mantissa and a decimal scale from 0 to 28
// (value = (-1)^sign * mantissa / 10^scale).
//
// Arithmetic is checked: a result whose integer part does not fit the 96-bit mantissa is reported as an absent
// value (std::nullopt), never as undefined behaviour or a wrapped number. Results that need more than 28 decimals
// or more than 96 bits keep as many decimals as fit, rounded half to even in the last kept digit.
//
// Scales: a sum or difference has the larger operand scale (an operand that is zero leaves the other one unchanged,
// scale included); a product has the sum of the scales (a zero operand gives 0 with scale 0); a quotient has the
// scale of the dividend minus that of the divisor when that is exact (at least 0), otherwise as many decimals as
// its exact value needs, cut at the precision limit with trailing zeros dropped. Zero results are positive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_core {

namespace decimal_detail {
inline constexpr uint64_t kPow10[20] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
                                        100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL,
                                        1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
                                        1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
                                        1000000000000000000ULL, 10000000000000000000ULL};
}  // namespace decimal_detail

class Decimal {
public:
    using u128 = unsigned __int128;
    static constexpr uint32_t kMaxScale = 28;
    static constexpr u128 kMantissaLimit = (u128)1 << 96;  // mantissas are strictly below this

    constexpr Decimal() = default;  // 0 with scale 0

    // The caller guarantees mantissa < 2^96 and scale <= 28. A zero mantissa is always positive.
    static constexpr Decimal from_parts(u128 mantissa, uint32_t scale, bool negative) {
        Decimal d;
        d.lo_ = (uint64_t)mantissa;
        d.hi_ = (uint32_t)(mantissa >> 64);
        d.scale_ = (uint8_t)scale;
        d.neg_ = negative && mantissa != 0;
        return d;
    }
    static constexpr Decimal from_i64(int64_t v) {
        u128 m = v < 0 ? (u128)(~(uint64_t)v + 1) : (u128)(uint64_t)v;
        return from_parts(m, 0, v < 0);
    }

    constexpr u128 mantissa() const { return ((u128)hi_ << 64) | lo_; }
    constexpr uint32_t scale() const { return scale_; }
    constexpr bool negative() const { return neg_; }
    constexpr bool is_zero() const { return lo_ == 0 && hi_ == 0; }
    constexpr bool is_positive() const { return !neg_ && !is_zero(); }
    constexpr Decimal abs() const { return from_parts(mantissa(), scale_, false); }
    constexpr Decimal operator-() const { return from_parts(mantissa(), scale_, !neg_); }

    // Plain decimal text with exactly `scale` fractional digits, a leading "-" when negative, no exponent.
    std::string to_string() const;
    void append_to(std::string& out) const;

    // Numeric comparison, regardless of scale (1.0 == 1.00). Non-zero values of one scale, and 64-bit mantissas
    // that stay within 64 bits at the common scale, compare inline.
    static int compare(const Decimal& a, const Decimal& b) {
        if (a.is_zero() || b.is_zero()) return compare_general(a, b);
        if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
        u128 x = a.mantissa(), y = b.mantissa();
        if (a.scale_ != b.scale_) {
            if (a.hi_ != 0 || b.hi_ != 0) return compare_general(a, b);
            const bool up_a = a.scale_ < b.scale_;
            const uint32_t k = up_a ? b.scale_ - a.scale_ : a.scale_ - b.scale_;
            uint64_t scaled;
            if (k > 19 || __builtin_mul_overflow(up_a ? a.lo_ : b.lo_, decimal_detail::kPow10[k], &scaled))
                return compare_general(a, b);
            (up_a ? x : y) = scaled;
        }
        const int mag = x == y ? 0 : (x < y ? -1 : 1);
        return a.neg_ ? -mag : mag;
    }
    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }
    friend bool operator>(const Decimal& a, const Decimal& b) { return compare(a, b) > 0; }
    friend bool operator<=(const Decimal& a, const Decimal& b) { return compare(a, b) <= 0; }
    friend bool operator>=(const Decimal& a, const Decimal& b) { return compare(a, b) >= 0; }
    // Same value and same scale (1.0 and 1.00 differ here).
    bool identical(const Decimal& o) const {
        return lo_ == o.lo_ && hi_ == o.hi_ && scale_ == o.scale_ && neg_ == o.neg_;
    }

private:
    static int compare_general(const Decimal& a, const Decimal& b);

    uint64_t lo_ = 0;
    uint32_t hi_ = 0;
    uint8_t scale_ = 0;
    bool neg_ = false;
    // Spelled out (always 0) so that a copy moves 16 whole bytes: a copy of only the 14 value bytes reads back
    // across two 8-byte stores, which the processor cannot forward.
    uint16_t unused_ = 0;
};

// Checked arithmetic; std::nullopt when the result's integer part does not fit (or for a zero divisor).
// Sums, differences and products of mantissas below 2^64 whose exact result also stays below 2^64 (balances,
// quantities, prices times quantities) are worked out inline; everything else out of line.
namespace decimal_detail {
std::optional<Decimal> add_signed(const Decimal& a, const Decimal& b, bool b_negative);
std::optional<Decimal> mul(const Decimal& a, const Decimal& b);
// a + (-1)^b_negative * |b| for two mantissas below 2^64: the exact result, or false when it leaves 64 bits (or
// an operand is zero, whose scale rule the general path applies).
inline bool add_small(const Decimal& a, const Decimal& b, bool b_negative, Decimal& out) {
    const Decimal::u128 ma = a.mantissa(), mb = b.mantissa();
    if ((ma >> 64) != 0 || (mb >> 64) != 0 || ma == 0 || mb == 0) return false;
    const uint32_t sa = a.scale(), sb = b.scale(), s = sa > sb ? sa : sb;
    if (s - sa > 19 || s - sb > 19) return false;
    uint64_t A, B;
    if (__builtin_mul_overflow((uint64_t)ma, kPow10[s - sa], &A) ||
        __builtin_mul_overflow((uint64_t)mb, kPow10[s - sb], &B))
        return false;
    uint64_t m;
    bool neg;
    if (a.negative() == b_negative) {
        if (__builtin_add_overflow(A, B, &m)) return false;
        neg = b_negative;
    } else if (A >= B) {
        m = A - B;
        neg = a.negative();
    } else {
        m = B - A;
        neg = b_negative;
    }
    out = Decimal::from_parts(m, s, neg);
    return true;
}
}  // namespace decimal_detail

inline std::optional<Decimal> checked_add(const Decimal& a, const Decimal& b) {
    if (Decimal r; decimal_detail::add_small(a, b, b.negative(), r)) return r;
    return decimal_detail::add_signed(a, b, b.negative());
}
inline std::optional<Decimal> checked_sub(const Decimal& a, const Decimal& b) {
    const bool b_negative = !b.negative() && !b.is_zero();
    if (Decimal r; decimal_detail::add_small(a, b, b_negative, r)) return r;
    return decimal_detail::add_signed(a, b, b_negative);
}
inline std::optional<Decimal> checked_mul(const Decimal& a, const Decimal& b) {
    const Decimal::u128 ma = a.mantissa(), mb = b.mantissa();
    uint64_t m;
    const uint32_t s = a.scale() + b.scale();
    if ((ma >> 64) == 0 && (mb >> 64) == 0 && ma != 0 && mb != 0 && s <= Decimal::kMaxScale &&
        !__builtin_mul_overflow((uint64_t)ma, (uint64_t)mb, &m))
        return Decimal::from_parts(m, s, a.negative() != b.negative());
    return decimal_detail::mul(a, b);
}
std::optional<Decimal> checked_div(const Decimal& a, const Decimal& b);

// Result of parsing a decimal text: the value, or the parser's description of the fault.
struct DecimalParse {
    std::optional<Decimal> value;
    const char* error = "";  // a static text
    explicit operator bool() const { return value.has_value(); }
};

// The common short texts of the plain form, inline: an optional sign, then at most 18 digits with at most one point
// and nothing else. Gives the value parse_decimal_plain gives and true; false (out untouched) for any other text.
inline bool parse_decimal_short(std::string_view s, Decimal& out) {
    const char* p = s.data();
    size_t n = s.size();
    bool neg = false;
    if (n != 0 && (p[0] == '-' || p[0] == '+')) {
        neg = p[0] == '-';
        ++p;
        --n;
    }
    if (n == 0 || n > 19) return false;
    uint64_t m = 0;
    size_t i = 0;
    for (; i < n; ++i) {  // the integer digits
        const unsigned d = (unsigned)(unsigned char)p[i] - '0';
        if (d >= 10) break;
        m = m * 10 + d;
    }
    size_t digits = i;
    if (i < n) {  // a point, then only fractional digits
        if (p[i] != '.') return false;
        for (size_t j = i + 1; j < n; ++j) {
            const unsigned d = (unsigned)(unsigned char)p[j] - '0';
            if (d >= 10) return false;
            m = m * 10 + d;
        }
        digits = n - 1;
    }
    if (digits == 0 || digits > 18) return false;
    out = Decimal::from_parts(m, (uint32_t)(digits - i), neg);
    return true;
}

// Plain form: optional sign, digits with at most one point, underscores between digits skipped. Up to 28
// fractional digits are kept exactly with the scale as written; further fractional digits are rounded half to even.
DecimalParse parse_decimal_plain(std::string_view text);
// Scientific form: a plain mantissa, then e or E and a signed power-of-ten exponent. Digits beyond the precision
// are rounded away.
DecimalParse parse_decimal_scientific(std::string_view text);
// The plain form; when it fails and the text holds an e or E, the scientific form's result instead.
DecimalParse parse_decimal(std::string_view text);

}  // namespace kelvo_core
