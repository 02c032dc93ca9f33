#include "core/queue/event_queue.hpp"

#include <algorithm>

namespace kelvo_core {
namespace {

// Heap order for std::push_heap / std::pop_heap (a max-heap on "later"): the root is the earliest event.
// Sequence numbers are unique, so the order is total and the result is the same whatever the sift strategy.
template <class K>
struct Later {
    bool operator()(const K& a, const K& b) const {
        if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
        return a.sequence > b.sequence;
    }
};

}  // namespace

void EventQueue::push(Event event) {
    Timestamp ts = event_timestamp(event);
    if (record_history_) history_.push_back(event);
    uint32_t slot;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
        slots_[slot] = std::move(event);
    } else {
        slot = static_cast<uint32_t>(slots_.size());
        slots_.push_back(std::move(event));
    }
    heap_.push_back(Key{ts, next_seq_++, slot});
    std::push_heap(heap_.begin(), heap_.end(), Later<Key>{});
    ++pushed_;
}

std::optional<QueuedEvent> EventQueue::pop() {
    if (heap_.empty()) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), Later<Key>{});
    Key k = heap_.back();
    heap_.pop_back();
    QueuedEvent out{std::move(slots_[k.slot]), k.timestamp, k.sequence};
    if (heap_.empty()) {
        // Slot numbers start again. A small store keeps its capacity for the next bar; a large one (a whole run
        // pushed up front) is released instead of holding a few hundred bytes per event for the engine's lifetime.
        constexpr size_t kKeepCapacity = 1 << 16;
        if (slots_.capacity() > kKeepCapacity) {
            std::vector<Event>().swap(slots_);
            std::vector<Key>().swap(heap_);
            std::vector<uint32_t>().swap(free_slots_);
        } else {
            slots_.clear();
            free_slots_.clear();
        }
    } else {
        free_slots_.push_back(k.slot);
    }
    return out;
}

}  // namespace kelvo_core
