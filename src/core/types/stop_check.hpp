// How a long loop over caller-sized input learns that its caller wants it to stop (Ctrl-C in the binding): it asks a
// plain function every few thousand steps, so the loop keeps its speed (a mask test per step) and still stops soon.
#pragma once

#include <cstdint>

namespace kelvo_core {

// True when the loop should end now; nullptr never stops.
using StopCheck = bool (*)();

// The steps at which a loop asks: every 4096th (a power of two, so the test is a mask).
inline constexpr uint64_t kStopCheckEvery = 4096;
inline bool stop_check_due(uint64_t step) { return (step & (kStopCheckEvery - 1)) == kStopCheckEvery - 1; }

// Whether `stop` ends the loop at `step`: asked only at the due steps.
inline bool stop_requested(StopCheck stop, uint64_t step) { return stop && stop_check_due(step) && stop(); }

}  // namespace kelvo_core
