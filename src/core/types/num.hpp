// Guarded numeric conversions: no float-to-integer cast out of range, no signed overflow; and the two guards every
// reader applies to a caller's float (quantities and prices) before it reaches a book or a ledger.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvo_core {

// v when finite, else 0 (quantities: NaN and infinities count as nothing).
inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
// v when finite and not negative, else 0 (prices: -0.0 stays as it is).
inline double non_negative_or_zero(double v) { return std::isfinite(v) && !(v < 0.0) ? v : 0.0; }

// trunc(v) as a signed 64-bit integer, saturating at the limits; NaN gives 0.
inline int64_t saturating_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// trunc(v) as an unsigned 64-bit integer, saturating; NaN and negatives give 0.
inline uint64_t saturating_u64(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

inline int64_t saturating_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

inline int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

inline int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
}

// Two's-complement wrapping addition (defined behaviour, unlike signed overflow).
inline int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace kelvo_core
