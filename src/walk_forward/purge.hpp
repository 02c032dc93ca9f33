// Index utilities over lists of sample positions: label purging before a test block, leakage detection between a
// training and a test list, and the embargo after a test block. Inputs are read, never changed; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kelvo_walk_forward {

using Positions = std::vector<uint64_t>;

// The training positions strictly below min(test) - horizon, in input order with repeats; all of them when the test
// list is empty or the horizon is 0.
Positions purge_overlapping_labels(const Positions& train_idx, const Positions& test_idx, uint64_t label_horizon);
// The bound of that selection: training positions strictly below it are kept; nothing means all are kept.
std::optional<uint64_t> purge_cutoff(const Positions& test_idx, uint64_t label_horizon);
// The same from the smallest test position (nothing for an empty test list).
std::optional<uint64_t> purge_cutoff_below(std::optional<uint64_t> min_test, uint64_t label_horizon);

struct Leakage {
    bool leaked = false;
    std::vector<std::pair<uint64_t, uint64_t>> evidence;
};
// Shared positions (p, p), each once; otherwise, with a lag, (max(train), min(test)) when the gap is at most the lag.
Leakage detect_leakage(const Positions& train_idx, const Positions& test_idx, uint64_t feature_lag);

// The positions after the test block: from max(test) + 1, ceil(pct * number of test positions) wide (at least 1),
// cut at n_total. The end saturates at 2^64 - 1 instead of wrapping.
Positions embargo_indices(const Positions& test_idx, double embargo_pct, uint64_t n_total);
// The same as a half-open range [first, second) from the largest test position and the number of test positions
// (count 0: an empty range).
std::pair<uint64_t, uint64_t> embargo_range(uint64_t max_test, uint64_t count, double embargo_pct, uint64_t n_total);

}  // namespace kelvo_walk_forward
