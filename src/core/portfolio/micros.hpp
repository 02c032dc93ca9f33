// Micro-units: money and quantities that must add up exactly are kept as trunc(amount × 1,000,000) in a signed
// 64-bit integer, saturating at the limits; a NaN amount is 0.
#pragma once

#include "core/types/num.hpp"

#include <cstdint>

namespace kelvo_core {

inline int64_t to_micros(double amount) { return saturating_i64(amount * 1'000'000.0); }
inline double from_micros(int64_t micros) { return static_cast<double>(micros) / 1'000'000.0; }

}  // namespace kelvo_core
