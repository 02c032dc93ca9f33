// The bounded queue of a batch pipeline: observations in submission order, at most `bound` of them; a submission
// beyond the bound drops the oldest. `take_all` hands the whole queue out in constant time.
// The room reserved up front is capped (a configuration may ask for 2^64 - 1 observations per batch), and the bound
// of 4 x batch size saturates instead of wrapping.
#pragma once

#include "inference/error.hpp"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <vector>

namespace kelvo_inference {

class BatchBuffer {
public:
    static constexpr size_t kMaxInitialRoom = 1024;

    explicit BatchBuffer(uint64_t batch_size)
        : bound_(batch_size > std::numeric_limits<uint64_t>::max() / 4 ? std::numeric_limits<uint64_t>::max()
                                                                        : batch_size * 4),
          room_((size_t)std::min<uint64_t>(batch_size, kMaxInitialRoom)) {
        items_.reserve(room_);
    }

    uint64_t bound() const { return bound_; }
    size_t size() const { return items_.size() - head_; }

    void push(Observation obs) {
        items_.push_back(std::move(obs));
        while (size() > bound_) {
            // Dropped in place (its storage freed now); the front is compacted once half the vector is dropped.
            items_[head_] = Observation{};
            ++head_;
        }
        if (head_ > 0 && head_ * 2 >= items_.size()) {
            items_.erase(items_.begin(), items_.begin() + (std::ptrdiff_t)head_);
            head_ = 0;
        }
    }

    // The queued observations, oldest first, from index `first` of the returned vector; the buffer is left empty
    // with `fresh` (prepared outside any lock) as its storage.
    struct Taken {
        std::vector<Observation> items;
        size_t first = 0;
        size_t size() const { return items.size() - first; }
    };
    Taken take_all(std::vector<Observation> fresh) {
        Taken t{std::move(items_), head_};
        items_ = std::move(fresh);
        items_.clear();
        head_ = 0;
        return t;
    }
    // Storage for the next `take_all`.
    std::vector<Observation> fresh_storage() const {
        std::vector<Observation> v;
        v.reserve(room_);
        return v;
    }

private:
    uint64_t bound_;
    size_t room_;
    std::vector<Observation> items_;
    size_t head_ = 0;  // items_[0, head_) are dropped
};

}  // namespace kelvo_inference
