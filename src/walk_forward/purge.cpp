/*
 * Position-list helpers that only read their inputs. purge_overlapping_labels gets its bound from
 * purge_cutoff, which passes the smallest test position to purge_cutoff_below. detect_leakage
 * works on sorted, repeat-free views of both lists and checks the lag only when no position is
 * shared. embargo_indices lists the half-open range that embargo_range derives from the largest
 * test position and the test count.
 */
#include "walk_forward/purge.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_walk_forward {

std::optional<uint64_t> purge_cutoff_below(std::optional<uint64_t> lo, uint64_t h) {
    if (!lo || h == 0) return std::nullopt;
    // Saturates at 0 instead of wrapping. min(test) 3 with horizon 5 gives 0, which keeps nothing;
    // min(test) 10 with horizon 3 gives 7.
    return *lo < h ? 0 : *lo - h;
}

std::optional<uint64_t> purge_cutoff(const Positions& test, uint64_t h) {
    if (test.empty()) return std::nullopt;
    return purge_cutoff_below(*std::min_element(test.begin(), test.end()), h);
}

Positions purge_overlapping_labels(const Positions& train, const Positions& test, uint64_t h) {
    std::optional<uint64_t> cutoff = purge_cutoff(test, h);
    if (!cutoff) return train;
    Positions kept;
    kept.reserve(train.size());
    for (uint64_t p : train)
        if (p < *cutoff) kept.push_back(p);
    return kept;
}

namespace {
bool strictly_increasing(const Positions& v) {
    // The >= test also flags repeats, so a list with a repeated position is copied and
    // deduplicated.
    return std::adjacent_find(v.begin(), v.end(), [](uint64_t a, uint64_t b) { return a >= b; }) == v.end();
}
// The positions sorted, without repeats: the input itself when it already is (time-ordered positions, the usual
// case, cost no copy), else a sorted copy in `storage`.
const Positions& distinct_sorted(const Positions& v, Positions& storage) {
    if (strictly_increasing(v)) return v;
    storage = v;
    std::sort(storage.begin(), storage.end());
    storage.erase(std::unique(storage.begin(), storage.end()), storage.end());
    return storage;
}
}  // namespace

Leakage detect_leakage(const Positions& train, const Positions& test, uint64_t lag) {
    Leakage out;
    if (train.empty() || test.empty()) return out;
    // The intersection by a sorted merge (the order of the pairs is free; each shared position appears once).
    Positions a_storage, b_storage;
    // a and b may refer into a_storage and b_storage, which must outlive them.
    const Positions& a = distinct_sorted(train, a_storage);
    const Positions& b = distinct_sorted(test, b_storage);
    Positions shared;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
    if (!shared.empty()) {
        out.leaked = true;
        out.evidence.reserve(shared.size());
        for (uint64_t p : shared) out.evidence.emplace_back(p, p);
        return out;
    }
    if (lag == 0) return out;
    uint64_t max_train = a.back();
    uint64_t min_test = b.front();
    // Interleaved lists with no shared position give a gap of 0 and a leak for any lag. With train
    // max 10 and test min 12, lag 2 leaks with (10, 12), but lag 1 does not.
    uint64_t gap = min_test < max_train ? 0 : min_test - max_train;
    if (gap <= lag) {
        out.leaked = true;
        out.evidence.emplace_back(max_train, min_test);
    }
    return out;
}

std::pair<uint64_t, uint64_t> embargo_range(uint64_t hi, uint64_t count, double pct, uint64_t n_total) {
    if (count == 0 || pct <= 0.0) return {0, 0};
    if (hi == UINT64_MAX) return {0, 0};  // the block ends at the last representable position: nothing follows
    uint64_t start = hi + 1;
    // A pct of 0.01 over 250 test positions gives ceil(2.5) = 3. With max(test) 499 and n_total
    // 1000, the range is [500, 503).
    double w = std::ceil(pct * (double)count);
    uint64_t width;
    // A NaN pct passes the check above and lands here; the floor below then widens it to 1.
    if (!(w > 0.0)) {
        width = 0;  // NaN or non-positive
    } else if (w >= 18446744073709551616.0) {
        width = UINT64_MAX;
    } else {
        width = (uint64_t)w;
    }
    width = std::max<uint64_t>(width, 1);
    uint64_t end;
    if (__builtin_add_overflow(start, width, &end)) end = UINT64_MAX;  // saturates instead of wrapping
    end = std::min(end, n_total);
    if (start >= n_total) return {0, 0};
    return {start, end};
}

Positions embargo_indices(const Positions& test, double pct, uint64_t n_total) {
    Positions out;
    if (test.empty()) return out;
    auto [start, end] = embargo_range(*std::max_element(test.begin(), test.end()), test.size(), pct, n_total);
    out.reserve(end - start);
    for (uint64_t p = start; p < end; ++p) out.push_back(p);
    return out;
}

}  // namespace kelvo_walk_forward
