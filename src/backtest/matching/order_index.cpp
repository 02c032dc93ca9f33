#include "backtest/matching/order_index.hpp"

#include <cstring>
#include <type_traits>
#include <utility>

namespace kelvo_backtest {

bool OrderIndex::insert_or_assign_probing(uint64_t id, Placement at) {
    if (size_t i = locate(id); i != kNotFound) {
        slots_[i].price = at.price;
        slots_[i].side = at.side;
        slots_[i].seq = at.seq;
        return false;
    }
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(Slot{id, at.price, at.seq, at.side, 1});
    return true;
}

void OrderIndex::place(Slot carry) {
    carry.dist1 = 1;
    for (size_t i = home(carry.id);; i = (i + 1) & mask_, ++carry.dist1) {
        Slot& s = slots_[i];
        if (!s.used()) {
            s = carry;
            ++size_;
            break;
        }
        if (s.dist1 < carry.dist1) std::swap(s, carry);  // the richer entry gives way
    }
    if (carry.dist1 > kMaxProbe && !mixed_) {
        // An id pattern that collides under the locality-keeping hash: switch to the mixing hash.
        mixed_ = true;
        rehash(slots_.size());
    }
}

bool OrderIndex::take(uint64_t id, Placement& out) {
    size_t i = locate(id);
    if (i == kNotFound) return false;
    out = Placement{slots_[i].side, slots_[i].price, slots_[i].seq};
    // Backward-shift deletion: pull the rest of the probe run one slot closer to home, up to the first entry that
    // already sits at its home (or an empty slot), so lookups never need tombstones.
    for (size_t j = (i + 1) & mask_; slots_[j].dist1 > 1; i = j, j = (j + 1) & mask_) {
        slots_[i] = slots_[j];
        --slots_[i].dist1;
    }
    slots_[i] = Slot{};
    --size_;
    return true;
}

void OrderIndex::clear() {
    if (size_ == 0) return;
    // An empty slot is all zero bits (id 0, price +0.0, seq 0, Buy, distance 0): one block fill.
    static_assert(std::is_trivially_copyable_v<Slot> && static_cast<int>(kelvo_core::Side::Buy) == 0);
    std::memset(static_cast<void*>(slots_.data()), 0, slots_.size() * sizeof(Slot));
    size_ = 0;
}

void OrderIndex::rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    size_ = 0;
    for (const Slot& s : old)
        if (s.used()) place(s);  // ids are unique: no lookup first
}

}  // namespace kelvo_backtest
