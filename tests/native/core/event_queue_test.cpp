/*
 * Checks that the event queue hands events out by timestamp and then by push order, that its
 * counters move only as shown, and that a large random feed comes out sorted.
 */
#include "core/queue/event_queue.hpp"

#include <gtest/gtest.h>

using namespace kelvo_core;

namespace {
// The payload's own seq lets the test tell which pushed event came out.
Event fill_at(Timestamp ts, uint64_t seq) {
    FillEvent f;
    f.timestamp_ns = ts;
    f.seq = seq;
    return f;
}
uint64_t seq_of(const QueuedEvent& q) { return std::get<FillEvent>(q.event).seq; }
}  // namespace

TEST(EventQueue, EqualTimestampsLeaveInPushOrderAndEarlierPushesOvertake) {
    EventQueue q;
    q.push(fill_at(30, 0));
    q.push(fill_at(10, 1));
    q.push(fill_at(20, 2));
    q.push(fill_at(10, 3));
    q.push(fill_at(-5, 4));
    EXPECT_EQ(q.peek_timestamp(), -5);
    std::vector<uint64_t> order;
    while (auto e = q.pop()) order.push_back(seq_of(*e));
    // Both events at 10 leave in push order, 1 before 3, and the event pushed last at -5 leaves
    // first.
    EXPECT_EQ(order, (std::vector<uint64_t>{4, 1, 3, 2, 0}));
}

TEST(EventQueue, CountsGrowPerPushAndPoppingAnEmptyQueueChangesNothing) {
    EventQueue q;
    EXPECT_FALSE(q.pop().has_value());
    q.push(fill_at(1, 0));
    q.push(fill_at(2, 1));
    auto e = q.pop();
    ASSERT_TRUE(e);
    // pop alone does not advance popped_count or the last popped timestamp; note_popped records
    // both.
    q.note_popped(e->timestamp_ns);
    EXPECT_EQ(q.pushed_count(), 2u);
    EXPECT_EQ(q.next_sequence(), 2u);
    EXPECT_EQ(q.popped_count(), 1u);
    EXPECT_EQ(q.last_popped_timestamp(), 1);
    // Queue sequences start at 0, so after two pushes the next one is 2.
    EXPECT_EQ(e->sequence, 0u);
    q.pop();
    EXPECT_FALSE(q.pop().has_value());
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.popped_count(), 1u);  // only the caller counts
    EXPECT_TRUE(q.history().empty());
}

TEST(EventQueue, ManyRandomTimestampsComeOutSorted) {
    EventQueue q;
    uint64_t x = 12345;
    for (uint64_t i = 0; i < 5000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The top 10 bits give timestamps from 0 to 1023, so 5000 pushes contain many ties and
        // exercise the sequence tie-break.
        q.push(fill_at((Timestamp)(x >> 54), i));
    }
    Timestamp last_ts = INT64_MIN;
    uint64_t last_seq = 0;
    while (auto e = q.pop()) {
        ASSERT_TRUE(e->timestamp_ns > last_ts || (e->timestamp_ns == last_ts && e->sequence > last_seq));
        last_ts = e->timestamp_ns;
        last_seq = e->sequence;
    }
}
