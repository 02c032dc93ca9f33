// Time-ordered queue of backtest events: a binary min-heap on (timestamp, push sequence), so events with equal
// timestamps leave in push order and a later push with an earlier timestamp overtakes queued events.
// The queue owns its events; `pop` hands the earliest one out by value.
#pragma once

#include "core/event/event.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo_core {

struct QueuedEvent {
    Event event;
    Timestamp timestamp = 0;  // copied from the event
    uint64_t sequence = 0;    // push number
};

class EventQueue {
public:
    explicit EventQueue(bool record_history = false) : record_history_(record_history) {}

    void push(Event event);
    // Removes and returns the earliest event; nothing when empty. Counting is the popping caller's job
    // (`note_popped`), as the run loop and the single step both record what they took.
    std::optional<QueuedEvent> pop();
    void note_popped(Timestamp ts) {
        last_popped_ts_ = ts;
        ++popped_;
    }

    // Timestamp of the earliest queued event.
    std::optional<Timestamp> peek_timestamp() const {
        if (heap_.empty()) return std::nullopt;
        return heap_.front().timestamp;
    }
    size_t size() const { return heap_.size(); }
    bool empty() const { return heap_.empty(); }

    uint64_t pushed_count() const { return pushed_; }
    uint64_t popped_count() const { return popped_; }
    uint64_t next_sequence() const { return next_seq_; }
    Timestamp last_popped_timestamp() const { return last_popped_ts_; }
    const std::vector<Event>& history() const { return history_; }

private:
    // The heap orders small keys; the events themselves stay put in `slots_` (an event is a few hundred bytes, so
    // sifting keys instead of events keeps push and pop cheap; see bench/native/bench_backtest.cpp).
    struct Key {
        Timestamp timestamp;
        uint64_t sequence;
        uint32_t slot;
    };
    std::vector<Key> heap_;
    std::vector<Event> slots_;
    std::vector<uint32_t> free_slots_;
    std::vector<Event> history_;
    Timestamp last_popped_ts_ = 0;
    uint64_t next_seq_ = 0;
    uint64_t pushed_ = 0;
    uint64_t popped_ = 0;
    bool record_history_ = false;
};

}  // namespace kelvo_core
