// The four stateless normalisers over a feature's `RunningStats`, and the shared update and reset of the statistics.
// NaN produced by the arithmetic passes through the clamps unchanged.
#pragma once

#include "rl/observation/types.hpp"

namespace kelvo_rl {

double normalize(NormalizerKind kind, const RunningStats& stats, double x);
// Welford's update; NaN never moves min or max; values past the first 1024 are counted but not held.
void update_stats(RunningStats& stats, double x);
inline void reset_stats(RunningStats& stats) { stats.reset(); }

}  // namespace kelvo_rl
