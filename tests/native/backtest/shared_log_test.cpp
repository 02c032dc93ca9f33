// The append-only record log: a view keeps seeing exactly what existed when it was taken, across chunk boundaries,
// later appends and rewrites of the last element.
#include "backtest/engine/run_result.hpp"
#include "backtest/engine/shared_log.hpp"

#include <gtest/gtest.h>

using kelvo_backtest::engine::NavPoint;
using kelvo_backtest::engine::SharedLog;

TEST(SharedLog, ViewsKeepTheirPrefixAcrossChunksAppendsAndRewrites) {
    constexpr size_t kChunk = kelvo_backtest::engine::ChunkedRecords<NavPoint>::kChunk;
    for (const size_t n : {size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk}) {
        SharedLog<NavPoint> log;
        for (size_t i = 0; i < n; ++i) log.push_back({(int64_t)i, (double)i});
        const auto view = log.view();
        log.set_back({-1, -1.0});  // the view's last element: the view keeps the value it saw
        for (size_t i = 0; i < kChunk + 2; ++i) log.push_back({(int64_t)(n + i), 0.5});
        log.set_back({-2, -2.0});  // nobody sees this one: rewritten in place
        ASSERT_EQ(view.size(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(view[i].timestamp_ns, (int64_t)i) << n;
        EXPECT_EQ(view.back().nav, (double)(n - 1));
        ASSERT_EQ(log.size(), n + kChunk + 2);
        EXPECT_EQ(log[n - 1].timestamp_ns, -1);
        EXPECT_EQ(log[n].timestamp_ns, (int64_t)n);
        EXPECT_EQ(log.back().timestamp_ns, -2);
        if (n > 1) {
            EXPECT_EQ(log[n - 2].timestamp_ns, (int64_t)(n - 2));
        }
    }
}
