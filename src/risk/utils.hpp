// The risk component's clock: whole seconds since the Unix epoch, truncated toward zero (negative before 1970).
// Breakers and engines take a `Clock` so tests can drive time by hand; the default reads the system clock.
#pragma once

#include "core/types/num.hpp"

#include <cstdint>
#include <limits>

namespace kelvo_risk {

using Clock = int64_t (*)();

int64_t unix_seconds_now();

// Second arithmetic saturates instead of overflowing (times near the ends of the range, huge cooldowns):
// kelvo_core::saturating_add / saturating_sub.
// A cooldown of unsigned seconds as a signed count, saturating at the signed maximum.
inline int64_t cooldown_as_signed(uint64_t secs) {
    return secs > (uint64_t)std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : (int64_t)secs;
}

}  // namespace kelvo_risk
