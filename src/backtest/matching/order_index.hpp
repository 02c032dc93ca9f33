// Where each resting order of a book was placed: order id -> (side, level price, place in the level's queue).
// Open addressing in one flat array with Robin Hood ordering (an entry never sits further from its home slot than the
// entry it displaced) and backward-shift deletion: an insert allocates only when the table doubles, consecutive ids
// land in consecutive slots at distance 0 (see bench/native/bench_l1.cpp), and both a miss and a removal stop at the
// first entry that sits at its home, so neither scans a long run of consecutive ids. A probe run longer than
// kMaxProbe switches to a mixing hash.
#pragma once

#include "core/types/instrument.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo_backtest {

struct Placement {
    kelvo_core::Side side;
    double price;
    uint64_t seq = 0;  // the order's slot in its book's storage (OrderQueue::push_back)
};

class OrderIndex {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool contains(uint64_t id) const { return find(id).has_value(); }

    // The placement of `id`, if any.
    std::optional<Placement> find(uint64_t id) const {
        size_t i = locate(id);
        if (i == kNotFound) return std::nullopt;
        const Slot& s = slots_[i];
        return Placement{s.side, s.price, s.seq};
    }

    // Adds or overwrites the entry of `id`; true when it is new.
    bool insert_or_assign(uint64_t id, Placement at) {
        // The usual case (a new id whose home slot is free, in a table with room) at once: an entry's probe run
        // starts at its home, so an empty home slot means the id is not there.
        if ((size_ + 1) * 2 <= slots_.size()) {
            Slot& s = slots_[home(id)];
            if (!s.used()) {
                s = Slot{id, at.price, at.seq, at.side, 1};
                ++size_;
                return true;
            }
        }
        return insert_or_assign_probing(id, at);
    }

    // Removes the entry of `id` and returns its placement through `out`; false when there is none.
    bool take(uint64_t id, Placement& out);

    void clear();

    // Whether the table has switched to its mixing hash (ids in a colliding pattern).
    bool mixing() const { return mixed_; }

private:
    struct Slot {  // 32 bytes: id, price, storage slot, side, probe distance + 1 (0: empty)
        uint64_t id = 0;
        double price = 0.0;
        uint64_t seq = 0;
        kelvo_core::Side side = kelvo_core::Side::Buy;
        uint32_t dist1 = 0;
        bool used() const { return dist1 != 0; }
    };

    static constexpr size_t kNotFound = ~size_t{0};

    // The slot of `id`, or kNotFound. Stops at an empty slot or at an entry closer to its home than the probe.
    size_t locate(uint64_t id) const {
        if (size_ == 0) return kNotFound;
        uint32_t d1 = 1;
        for (size_t i = home(id);; i = (i + 1) & mask_, ++d1) {
            const Slot& s = slots_[i];
            if (s.dist1 < d1) return kNotFound;  // also the empty slot (dist1 0)
            if (s.id == id) return i;
        }
    }

    size_t home(uint64_t id) const {
        if (mixed_) {
            id ^= id >> 33;
            id *= 0xff51afd7ed558ccdULL;
            id ^= id >> 33;
            return static_cast<size_t>(id) & mask_;
        }
        // Folds the high bits down but keeps runs of consecutive ids (the usual numbering, also of seeded ladders) in
        // consecutive slots: inserts and lookups of recent orders then stay within a few cache lines.
        uint64_t x = id ^ (id >> 32);
        x ^= x >> 16;
        return static_cast<size_t>(x) & mask_;
    }
    bool insert_or_assign_probing(uint64_t id, Placement at);
    void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }
    // Inserts an entry whose id is not in the table (room for it is there).
    void place(Slot entry);
    void rehash(size_t capacity);

    static constexpr size_t kMaxProbe = 64;

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
    bool mixed_ = false;  // ids arrived in a pattern that collides under the locality-keeping hash
};

}  // namespace kelvo_backtest
