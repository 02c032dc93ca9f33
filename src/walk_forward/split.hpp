// Folds of a walk-forward split: each a training, a validation and a test range (half-open sample positions), the
// test range after an optional purge gap. Sums that would pass 2^64 - 1 end the split instead of wrapping.
#pragma once

#include "core/types/stop_check.hpp"
#include "walk_forward/config.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo_walk_forward {

struct FoldSplit {
    uint64_t fold_id = 0;
    uint64_t train_start = 0;
    uint64_t train_end = 0;
    uint64_t validation_start = 0;
    uint64_t validation_end = 0;
    uint64_t test_start = 0;
    uint64_t test_end = 0;
};

// Splits sample counts with one validated configuration (a step of 0 would never end the fold loop).
class TimeSeriesSplitter {
public:
    explicit TimeSeriesSplitter(WalkForwardConfig config) : config_(config) {}
    const WalkForwardConfig& config() const { return config_; }
    // The folds whose test range ends at or before n_samples, in fold order.
    std::vector<FoldSplit> split(uint64_t n_samples) const { return *split(n_samples, nullptr); }
    // The same folds, or nothing when `stop` (asked every few thousand folds) ended the split first.
    std::optional<std::vector<FoldSplit>> split(uint64_t n_samples, kelvo_core::StopCheck stop) const;

private:
    WalkForwardConfig config_;
};

}  // namespace kelvo_walk_forward
