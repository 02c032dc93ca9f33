#include "backtest/matching/order_index.hpp"

#include <utility>

namespace kelvo_backtest {

bool OrderIndex::take(uint64_t id, Placement& out) {
    if (size_ == 0) return false;
    size_t i = home(id);
    for (;; i = (i + 1) & mask_) {
        if (!slots_[i].used) return false;
        if (slots_[i].id == id) break;
    }
    out = Placement{slots_[i].side, slots_[i].price};
    // Backward-shift deletion: pull later members of the probe run into the hole so lookups never need tombstones.
    size_t hole = i;
    for (size_t j = (hole + 1) & mask_; slots_[j].used; j = (j + 1) & mask_) {
        const size_t want = home(slots_[j].id);
        // The entry at j may move to the hole when its home is not inside (hole, j] cyclically.
        if (((j - want) & mask_) >= ((j - hole) & mask_)) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
}

void OrderIndex::clear() {
    if (size_ == 0) return;
    for (Slot& s : slots_) s = Slot{};
    size_ = 0;
}

void OrderIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t cap = old.empty() ? 16 : old.size() * 2;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    size_ = 0;
    for (const Slot& s : old)
        if (s.used) insert_or_assign(s.id, Placement{s.side, s.price});
}

}  // namespace kelvo_backtest
