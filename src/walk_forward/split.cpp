#include "walk_forward/split.hpp"

#include <algorithm>

namespace kelvo_walk_forward {

namespace {
bool add(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
}  // namespace

std::optional<std::vector<FoldSplit>> TimeSeriesSplitter::split(uint64_t n, kelvo_core::StopCheck stop) const {
    const WalkForwardConfig& c = config_;
    std::vector<FoldSplit> folds;
    if (c.step_size == 0) return folds;
    // Fold i: validation_end = T + V + i*k, test_end = validation_end + P + S. Every sum is checked: the first fold
    // whose end does not fit in 64 bits ends the split like one that passes n.
    uint64_t validation_end0, test_end0;
    if (!add(c.train_size, c.validation_size, validation_end0)) return folds;
    if (!add(validation_end0, c.purge_gap, test_end0) || !add(test_end0, c.test_size, test_end0)) return folds;
    // The count is known once the first fold's end is: made room for at once (a hint, capped: a count beyond
    // memory still fails while the folds are made, as before).
    if (test_end0 <= n) folds.reserve((size_t)std::min<uint64_t>((n - test_end0) / c.step_size + 1, 1u << 20));
    uint64_t offset = 0;  // i * k
    for (uint64_t i = 0;; ++i) {
        uint64_t validation_end, test_start, test_end;
        if (!add(validation_end0, offset, validation_end)) break;
        if (!add(validation_end, c.purge_gap, test_start)) break;
        if (!add(test_start, c.test_size, test_end)) break;
        if (test_end > n) break;
        if (kelvo_core::stop_requested(stop, i)) return std::nullopt;
        FoldSplit f;
        f.fold_id = i;
        f.validation_end = validation_end;
        f.validation_start = validation_end - c.validation_size;
        f.train_end = f.validation_start;
        f.train_start = c.window_type == WindowType::Rolling ? f.train_end - c.train_size : 0;
        f.test_start = test_start;
        f.test_end = test_end;
        folds.push_back(f);
        if (!add(offset, c.step_size, offset)) break;
    }
    return folds;
}

}  // namespace kelvo_walk_forward
