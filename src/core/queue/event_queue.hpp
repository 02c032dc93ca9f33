// Time-ordered queue of backtest events, ordered by (timestamp, push sequence): events with equal timestamps leave in
// push order and a later push with an earlier timestamp overtakes queued events. Events pushed in time order (the
// usual feed) wait in a first-in first-out lane in constant time; one that arrives earlier than the lane's last
// goes into a binary min-heap, and `pop` takes the earlier of the two heads. The order is a total one, so the result
// is the same as one heap's.
// The queue owns its events: `pop` hands the earliest one out by value, `pop_in_place` lends it where it lies.
#pragma once

#include "core/event/event.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kelvo_core {

struct QueuedEvent {
    Event event;
    Timestamp timestamp_ns = 0;  // copied from the event
    uint64_t sequence = 0;    // push number
};

class EventQueue {
public:
    explicit EventQueue(bool record_history = false) : record_history_(record_history) {}

    // Each push builds the event once, in its slot (a copy for a const event, a move otherwise).
    void push(Event&& event) { emplace(std::move(event)); }
    void push(const Event& event) { emplace(event); }
    // Removes and returns the earliest event; nothing when empty. Counting is the popping caller's job
    // (`note_popped`), as the run loop and the single step both record what they took.
    std::optional<QueuedEvent> pop();
    // Removes the earliest event and calls f(event, timestamp, sequence) on it where it lies, without moving it out;
    // false (f not called) when empty. The slot is freed when f returns (or throws): f may push, but must not pop.
    template <class F>
    bool pop_in_place(F&& f) {
        if (empty()) return false;
        const Key k = take_next();
        struct Release {
            EventQueue* q;
            uint32_t at;
            ~Release() { q->release(at); }
        } release{this, k.slot};
        f(slot(k.slot), k.timestamp_ns, k.sequence);
        return true;
    }
    void note_popped(Timestamp ts) {
        last_popped_ts_ = ts;
        ++popped_;
    }

    // Timestamp of the earliest queued event.
    std::optional<Timestamp> peek_timestamp() const {
        if (empty()) return std::nullopt;
        return next_key().timestamp_ns;
    }
    size_t size() const { return heap_.size() + lane_.size(); }
    bool empty() const { return heap_.empty() && lane_.empty(); }

    uint64_t pushed_count() const { return pushed_; }
    uint64_t popped_count() const { return popped_; }
    uint64_t next_sequence() const { return next_seq_; }
    Timestamp last_popped_timestamp() const { return last_popped_ts_; }
    const std::vector<Event>& history() const { return history_; }

private:
    // The heap orders small keys; the events themselves stay put in their slots (an event is a few hundred bytes, so
    // sifting keys instead of events keeps push and pop cheap; see bench/native/bench_backtest.cpp).
    struct Key {
        Timestamp timestamp_ns;
        uint64_t sequence;
        uint32_t slot;
    };
    static bool earlier(const Key& a, const Key& b) {
        return a.timestamp_ns != b.timestamp_ns ? a.timestamp_ns < b.timestamp_ns : a.sequence < b.sequence;
    }
    // Whether the next event is the lane's head (else the heap's root). The queue must not be empty.
    bool lane_next() const {
        if (lane_.empty()) return false;
        return heap_.empty() || earlier(lane_.front(), heap_.front());
    }
    const Key& next_key() const { return lane_next() ? lane_.front() : heap_.front(); }
    template <class E>
    void emplace(E&& event);
    // Takes the earliest key off the lane or the heap; its slot stays in use until `release`. Not when empty.
    Key take_next() {
        if (heap_.empty()) {  // the usual feed: the lane only
            const Key k = lane_.front();
            lane_.pop_front();
            return k;
        }
        return take_next_mixed();
    }
    Key take_next_mixed();
    // Frees a taken key's slot; a queue left empty starts its slot numbers again.
    void release(uint32_t at) {
        if (empty()) {
            restart_store();
        } else {
            free_slots_.push_back(at);
        }
    }
    void restart_store();

    std::deque<Key> lane_;  // in order; blocks of keys, so growing never copies the queued ones
    std::vector<Key> heap_;
    // Event slots in chunks of fixed capacity: a growing queue never moves its queued events (no reallocation
    // copies, no doubled peak memory); slot i lives in chunk i / kChunk.
    static constexpr uint32_t kChunkShift = 8;
    static constexpr uint32_t kChunk = 1u << kChunkShift;
    Event& slot(uint32_t i) { return chunks_[i >> kChunkShift][i & (kChunk - 1)]; }
    // Each chunk is reserved to kChunk and filled in slot order. A drain that keeps the store keeps the chunks' events
    // too: the next pushes assign over them (cheaper than destroying and building each one again).
    std::vector<std::vector<Event>> chunks_;
    uint32_t slot_count_ = 0;                 // slots in use since the queue was last empty
    std::vector<uint32_t> free_slots_;
    std::vector<Event> history_;
    Timestamp last_popped_ts_ = 0;
    uint64_t next_seq_ = 0;
    uint64_t pushed_ = 0;
    uint64_t popped_ = 0;
    bool record_history_ = false;
};

}  // namespace kelvo_core
