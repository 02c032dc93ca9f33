// The rules of the market-data connection that need no peer: backoff waits, the keep-alive tick schedule on a
// manual clock, the subscription texts and the shutdown signal's memory.
#include "exchange/adapters/binance.hpp"
#include "exchange/notify.hpp"
#include "exchange/stream/messages.hpp"
#include "exchange/stream/supervisor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvo_exchange;
using namespace std::chrono_literals;
using stream::Clock;

namespace {

// Builds a ReconnectConfig whose retry count is fixed at 10, so each case varies only the initial
// wait in milliseconds, the cap in seconds and the multiplier.
ReconnectConfig reconnect(uint64_t initial_ms, uint64_t max_s, double mult) {
    ReconnectConfig c;
    c.max_retries = 10;
    c.initial_backoff_ms = initial_ms;
    c.max_backoff_sec = max_s;
    c.backoff_multiplier = mult;
    return c;
}

// Starts from initial_backoff and applies next_backoff n times, recording each result in seconds.
// The initial wait itself never appears in the output: with 500 ms and 2.0 the first entry is
// already 1 s.
std::vector<double> waits(const ReconnectConfig& c, int n) {
    std::vector<double> out;
    Clock::duration b = stream::initial_backoff(c);
    for (int i = 0; i < n; ++i) {
        b = stream::next_backoff(b, c);
        out.push_back(std::chrono::duration<double>(b).count());
    }
    return out;
}

TEST(StreamBackoff, DefaultsGrowFromOneSecondToTheCap) {
    // 500 ms doubles to 1, 2, 4, 8 and 16 s. The next doubling (32) passes the 30 s cap, so every
    // later wait stays at 30.
    EXPECT_EQ(waits(reconnect(500, 30, 2.0), 10), (std::vector<double>{1, 2, 4, 8, 16, 30, 30, 30, 30, 30}));
}

// One row of the parameterized table: name becomes the test's suffix, and expected holds the first
// three waits in seconds.
struct BackoffCase {
    const char* name;
    ReconnectConfig config;
    std::vector<double> expected;
};

class StreamBackoffRule : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(StreamBackoffRule, Waits) { EXPECT_EQ(waits(GetParam().config, 3), GetParam().expected); }

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each row pins one edge of next_backoff. A multiplier of one repeats the start, and zero gives no
// wait. A negative, NaN, infinite or out-of-range product falls back to the cap. In the last row,
// 1 ms × 1.5 = 1.5 ms, then 2.25 ms and 3.375 ms, all kept exactly at nanosecond resolution.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamBackoffRule,
    ::testing::Values(BackoffCase{"multiplier_one_keeps_the_initial_wait", reconnect(250, 30, 1.0), {0.25, 0.25, 0.25}},
                      BackoffCase{"multiplier_zero_never_waits", reconnect(250, 30, 0.0), {0, 0, 0}},
                      BackoffCase{"initial_above_the_cap_waits_the_cap", reconnect(90000, 30, 1.5), {30, 30, 30}},
                      BackoffCase{"negative_multiplier_waits_the_cap", reconnect(250, 7, -2.0), {7, 7, 7}},
                      BackoffCase{"nan_multiplier_waits_the_cap", reconnect(250, 7, kNan), {7, 7, 7}},
                      BackoffCase{"infinite_multiplier_waits_the_cap", reconnect(250, 7, kInf), {7, 7, 7}},
                      BackoffCase{"product_beyond_a_duration_waits_the_cap", reconnect(1000, 40, 1e300), {40, 40, 40}},
                      BackoffCase{"fraction_rounds_to_the_nanosecond", reconnect(1, 30, 1.5), {0.0015, 0.00225, 0.003375}}),
    [](const auto& info) { return std::string(info.param.name); });

// A cap of the largest uint64 in seconds exceeds what Clock::duration can hold, so the wait must
// clamp to the largest tick count instead of wrapping.
TEST(StreamBackoff, AHugeCapSaturatesInsteadOfWrapping) {
    ReconnectConfig c = reconnect(1000, std::numeric_limits<uint64_t>::max(), 1e12);
    // First step: 1 s × 1e12 is large but still representable and positive.
    Clock::duration b = stream::next_backoff(stream::initial_backoff(c), c);
    EXPECT_GT(b, Clock::duration::zero());
    // The second multiplication passes the representable range, and the result must be the
    // duration's maximum tick count.
    EXPECT_EQ(stream::next_backoff(b, c), Clock::duration(std::numeric_limits<int64_t>::max()));
}

// A manual clock: plain seconds.
using Schedule = stream::TickSchedule<int64_t, int64_t>;

TEST(StreamKeepAlive, FirstTickIsDueAtOnceThenEveryPeriod) {
    // Time is a plain integer here: the schedule starts at 100 with a period of 30.
    Schedule s(100, 30);
    EXPECT_TRUE(s.due(100));
    s.ticked(100);
    EXPECT_FALSE(s.due(129));
    EXPECT_TRUE(s.due(130));
    s.ticked(131);  // a little late: the cadence stays on its boundaries
    // 130 + 30, not 131 + 30, so a late tick does not shift later deadlines.
    EXPECT_EQ(s.next_due(), 160);
}

TEST(StreamKeepAlive, MissedPeriodsCoalesceIntoOneFrame) {
    Schedule s(0, 30);
    s.ticked(0);
    int frames = 0;
    for (int64_t now : {95, 95, 95, 96}) {  // the runtime was idle for three periods, then runs again
        // Only the first call at 95 is due. ticked(95) moves the next deadline to the first
        // boundary after 95, which is 120, not to the missed 60 or 90, so the repeated calls at 95
        // and 96 send nothing.
        if (s.due(now)) {
            ++frames;
            s.ticked(now);
        }
    }
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(s.next_due(), 120);
}

TEST(StreamMessages, BinanceTextsAreCompactWithSortedKeysAndNamesInOrder) {
    // Three entries, one of them a duplicate, give twelve names, and the first name is
    // lower-cased.
    auto names = binance::BinanceAdapter::build_streams({Symbol("BTCUSDT"), Symbol("ethusdt"), Symbol("BTCUSDT")});
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[0], "btcusdt@depth20@100ms");
    // The subscribe text keeps the id as given and keeps the names, duplicates included, in their
    // order. Keys come out sorted (id, method, params) with no spaces.
    EXPECT_EQ(stream::binance_subscribe_text(1700000000123, {"a@ticker", "b@trade", "a@ticker"}),
              R"({"id":1700000000123,"method":"SUBSCRIBE","params":["a@ticker","b@trade","a@ticker"]})");
    EXPECT_EQ(stream::binance_combined_text(5), R"({"id":5,"method":"SET_PROPERTY","params":["combined",true]})");
}

TEST(StreamMessages, OkxTextListsThreeChannelsPerSymbolInListOrder) {
    // Each symbol yields tickers, books5 and trades in that order, and symbols follow list order.
    // instId keeps its case, and "op" follows "args" because keys are sorted.
    EXPECT_EQ(stream::okx_subscribe_text({Symbol("BTC-USDT"), Symbol("eth-usdt")}),
              R"({"args":[{"channel":"tickers","instId":"BTC-USDT"},{"channel":"books5","instId":"BTC-USDT"},)"
              R"({"channel":"trades","instId":"BTC-USDT"},{"channel":"tickers","instId":"eth-usdt"},)"
              R"({"channel":"books5","instId":"eth-usdt"},{"channel":"trades","instId":"eth-usdt"}],"op":"subscribe"})");
}

TEST(StreamShutdown, ANotificationThatFoundNoWaiterIsStillSeenByEarlierViewsOnly) {
    auto signal = std::make_shared<Notify>();
    // before exists when notify_waiters runs and after is created later. The expectations below
    // show that a notification with no waiter reaches only views that already existed.
    stream::StopView before(signal);
    int hooked = 0;
    auto hook = signal->on_notify([&] { ++hooked; });
    auto dropped = signal->on_notify([&] { hooked += 100; });
    // Resetting the handle unregisters its hook before the notification, so only the +1 hook runs.
    dropped.reset();
    signal->notify_waiters();
    stream::StopView after(signal);
    EXPECT_TRUE(before.requested());
    EXPECT_FALSE(after.requested());
    EXPECT_EQ(hooked, 1);
    signal->notify_waiters();  // a hook runs once
    EXPECT_EQ(hooked, 1);
}

}  // namespace
