// The risk component's clock: whole seconds since the Unix epoch, truncated toward zero (negative before 1970).
// Breakers and engines take a `Clock` so tests can drive time by hand; the default reads the system clock.
#pragma once

#include <cstdint>
#include <limits>

namespace kelvo_risk {

using Clock = int64_t (*)();

int64_t unix_seconds_now();

// Second arithmetic that saturates instead of overflowing (times near the ends of the range, huge cooldowns).
inline int64_t seconds_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}
inline int64_t seconds_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}
// A cooldown of unsigned seconds as a signed count, saturating at the signed maximum.
inline int64_t cooldown_as_signed(uint64_t secs) {
    return secs > (uint64_t)std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : (int64_t)secs;
}

}  // namespace kelvo_risk
