#include "core/queue/event_queue.hpp"

#include <algorithm>
#include <cstddef>

namespace kelvo_core {
namespace {

// Heap order for std::push_heap / std::pop_heap (a max-heap on "later"): the root is the earliest event.
// Sequence numbers are unique, so the order is total and the result is the same whatever the sift strategy.
template <class K>
struct Later {
    bool operator()(const K& a, const K& b) const {
        if (a.timestamp_ns != b.timestamp_ns) return a.timestamp_ns > b.timestamp_ns;
        return a.sequence > b.sequence;
    }
};

}  // namespace

template <class E>
void EventQueue::emplace(E&& event) {
    Timestamp ts = event_timestamp(event);
    if (record_history_) history_.push_back(event);
    uint32_t at;
    if (!free_slots_.empty()) {
        at = free_slots_.back();
        free_slots_.pop_back();
        slot(at) = std::forward<E>(event);
    } else {
        at = slot_count_++;
        const size_t chunk = at >> kChunkShift;
        if (chunk == chunks_.size()) {
            chunks_.emplace_back();
            chunks_.back().reserve(kChunk);
        }
        std::vector<Event>& c = chunks_[chunk];
        if ((at & (kChunk - 1)) < c.size()) {
            c[at & (kChunk - 1)] = std::forward<E>(event);  // a slot kept from before the last drain
        } else {
            c.push_back(std::forward<E>(event));
        }
    }
    const Key key{ts, next_seq_++, at};
    // Sequence numbers only grow, so a timestamp no earlier than the lane's last keeps the lane in order.
    if (lane_.empty() || lane_.back().timestamp_ns <= ts) {
        lane_.push_back(key);
    } else {
        heap_.push_back(key);
        std::push_heap(heap_.begin(), heap_.end(), Later<Key>{});
    }
    ++pushed_;
}

template void EventQueue::emplace<Event>(Event&&);
template void EventQueue::emplace<const Event&>(const Event&);

std::optional<QueuedEvent> EventQueue::pop() {
    if (empty()) return std::nullopt;
    const Key k = take_next();
    std::optional<QueuedEvent> out(std::in_place, std::move(slot(k.slot)), k.timestamp_ns, k.sequence);
    release(k.slot);
    return out;
}

EventQueue::Key EventQueue::take_next_mixed() {
    Key k;
    if (lane_next()) {
        k = lane_.front();
        lane_.pop_front();
    } else {
        std::pop_heap(heap_.begin(), heap_.end(), Later<Key>{});
        k = heap_.back();
        heap_.pop_back();
    }
    return k;
}

void EventQueue::restart_store() {
    // Slot numbers start again. A small store keeps its chunks for the next bar; a large one (a whole run pushed up
    // front) is released instead of holding a few hundred bytes per event for the engine's lifetime.
    constexpr size_t kKeepChunks = (1 << 16) / kChunk;
    if (chunks_.size() > kKeepChunks) {
        std::vector<std::vector<Event>>().swap(chunks_);
        std::vector<Key>().swap(heap_);
        std::deque<Key>().swap(lane_);
        std::vector<uint32_t>().swap(free_slots_);
    } else {
        free_slots_.clear();  // the chunks keep their events, to be assigned over
    }
    slot_count_ = 0;
}

}  // namespace kelvo_core
