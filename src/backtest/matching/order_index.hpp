// Where each resting order of a book was placed: order id -> (side, level price).
// Open addressing with linear probing and backward-shift deletion in one flat array: an insert allocates only when
// the table doubles, which keeps resting inserts free of per-order heap nodes (see bench/native/bench_l1.cpp).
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
};

class OrderIndex {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool contains(uint64_t id) const { return find(id).has_value(); }

    // The placement of `id`, if any.
    std::optional<Placement> find(uint64_t id) const {
        if (size_ == 0) return std::nullopt;
        for (size_t i = home(id);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.used) return std::nullopt;
            if (s.id == id) return Placement{s.side, s.price};
        }
    }

    // Adds or overwrites the entry of `id`; true when it is new.
    bool insert_or_assign(uint64_t id, Placement at) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        for (size_t i = home(id);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) {
                s = Slot{id, at.price, at.side, true};
                ++size_;
                return true;
            }
            if (s.id == id) {
                s.price = at.price;
                s.side = at.side;
                return false;
            }
        }
    }

    // Removes the entry of `id` and returns its placement through `out`; false when there is none.
    bool take(uint64_t id, Placement& out);

    void clear();

private:
    struct Slot {  // 24 bytes: id, price, side, used
        uint64_t id = 0;
        double price = 0.0;
        kelvo_core::Side side = kelvo_core::Side::Buy;
        bool used = false;
    };

    size_t home(uint64_t id) const {
        // 64-bit finaliser: sequential ids spread over the table.
        id ^= id >> 33;
        id *= 0xff51afd7ed558ccdULL;
        id ^= id >> 33;
        return static_cast<size_t>(id) & mask_;
    }
    void grow();

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
};

}  // namespace kelvo_backtest
