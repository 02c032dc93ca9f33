#include "core/queue/event_queue.hpp"

#include <algorithm>

namespace kelvo_core {
namespace {

// Heap order for std::push_heap / std::pop_heap (a max-heap on "later"): the root is the earliest event.
// Sequence numbers are unique, so the order is total and the result is the same whatever the sift strategy.
struct Later {
    bool operator()(const QueuedEvent& a, const QueuedEvent& b) const {
        if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
        return a.sequence > b.sequence;
    }
};

}  // namespace

void EventQueue::push(Event event) {
    Timestamp ts = event_timestamp(event);
    if (record_history_) history_.push_back(event);
    heap_.push_back(QueuedEvent{std::move(event), ts, next_seq_++});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    ++pushed_;
}

std::optional<QueuedEvent> EventQueue::pop() {
    if (heap_.empty()) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    QueuedEvent out = std::move(heap_.back());
    heap_.pop_back();
    return out;
}

}  // namespace kelvo_core
