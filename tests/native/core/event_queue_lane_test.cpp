// The event queue against a reference ordered set, through feeds that are mostly in time order with late events
// mixed in, pops between pushes (the queue is rarely drained), and full drains.
#include "core/queue/event_queue.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

using namespace kelvo_core;

TEST(EventQueueLane, MixedFeedsLeaveInTimestampThenPushOrder) {
    std::mt19937_64 rng(5);
    EventQueue q;
    std::set<std::pair<Timestamp, uint64_t>> ref;  // (timestamp, push sequence)
    Timestamp clock = 0;
    uint64_t seq = 0;
    for (int step = 0; step < 200000; ++step) {
        // a full drain every 50,000 steps: in between the queue grows slowly and is never empty for long
        const int what = step % 50000 == 49999 ? 100 : int(rng() % 99);
        if (what < 55) {
            // mostly forward in time, sometimes equal, sometimes late
            const int kind = int(rng() % 10);
            Timestamp ts = kind < 7 ? (clock += Timestamp(rng() % 3)) : kind < 9 ? clock : clock - Timestamp(rng() % 50);
            q.push(FillEvent{seq, ts, 1.0, 1.0, seq, 0});
            ref.emplace(ts, seq++);
        } else if (what < 99) {
            auto got = q.pop();
            ASSERT_EQ(got.has_value(), !ref.empty());
            if (!got) continue;
            ASSERT_EQ(std::make_pair(got->timestamp_ns, got->sequence), *ref.begin()) << "step " << step;
            EXPECT_EQ(std::get<FillEvent>(got->event).buyer_order_id, got->sequence);  // the event that was pushed
            ref.erase(ref.begin());
        } else {
            while (auto got = q.pop()) {
                ASSERT_EQ(std::make_pair(got->timestamp_ns, got->sequence), *ref.begin());
                ref.erase(ref.begin());
            }
            ASSERT_TRUE(ref.empty());
        }
        ASSERT_EQ(q.size(), ref.size());
        if (!ref.empty()) ASSERT_EQ(q.peek_timestamp(), ref.begin()->first);
    }
}

// Stores of every size hand back the event pushed under each key, also after a drain that keeps the store (a bar's
// worth) or releases it (a whole run pushed up front), and when freed slots are taken again.
TEST(EventQueueLane, EventsSurviveGrowthDrainsAndSlotReuse) {
    EventQueue q;
    uint64_t seq = 0;
    for (const int n : {1, 255, 256, 257, 70000, 300}) {
        for (int i = 0; i < n; ++i) {
            q.push(FillEvent{seq, Timestamp(n - i), 1.0, 1.0, seq, 0});  // latest first: all but one go to the heap
            ++seq;
            if (i % 3 == 2) {  // frees a slot that the next push takes again
                auto got = q.pop();
                ASSERT_TRUE(got);
                ASSERT_EQ(std::get<FillEvent>(got->event).buyer_order_id, got->sequence);
            }
        }
        Timestamp last = 0;
        while (auto got = q.pop()) {
            ASSERT_EQ(std::get<FillEvent>(got->event).buyer_order_id, got->sequence) << "n " << n;
            ASSERT_LE(last, got->timestamp_ns);
            last = got->timestamp_ns;
        }
        ASSERT_TRUE(q.empty());
    }
}

// An event lent in place stays intact while the callee pushes: into the queue it just emptied, past a chunk boundary
// (the store grows under the lent slot) and ahead of itself. The lent slot is not handed to those pushes, and every
// event still leaves in (timestamp, push sequence) order.
TEST(EventQueueLane, LentEventSurvivesPushesMadeWhileItIsDispatched) {
    EventQueue q;
    uint64_t seq = 0;
    auto fill = [&](Timestamp ts) {
        q.push(FillEvent{seq, ts, 1.0, 1.0, seq, 0});
        ++seq;
    };
    fill(100);
    std::vector<std::pair<Timestamp, uint64_t>> seen;
    int calls = 0;
    while (q.pop_in_place([&](Event& e, Timestamp ts, uint64_t sequence) {
        const FillEvent before = std::get<FillEvent>(e);
        ASSERT_EQ(before.buyer_order_id, sequence);
        if (calls == 0) {
            for (int i = 0; i < 600; ++i) fill(ts + 1 + i % 7);  // grows the store by chunks
        } else if (calls == 1) {
            fill(ts - 50);  // earlier than everything queued: next out
        }
        ++calls;
        const FillEvent& after = std::get<FillEvent>(e);
        ASSERT_EQ(after.seq, before.seq);
        ASSERT_EQ(after.buyer_order_id, sequence);
        ASSERT_EQ(after.timestamp_ns, ts);
        seen.emplace_back(ts, sequence);
    })) {
    }
    EXPECT_FALSE(q.pop_in_place([](Event&, Timestamp, uint64_t) { FAIL(); }));
    ASSERT_EQ(seen.size(), 602u);
    EXPECT_EQ(seen[0], std::make_pair(Timestamp(100), uint64_t(0)));
    EXPECT_EQ(seen[2], std::make_pair(Timestamp(seen[1].first - 50), uint64_t(601)));
    for (size_t i = 3; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << i;
    EXPECT_TRUE(q.empty());
}
