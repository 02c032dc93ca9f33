// BLAKE3, the audit chain's digests and links, the breaker's clock rules and the policy's NaN rule.
#include "harness/audit.hpp"
#include "harness/blake3.hpp"
#include "harness/circuit_breaker.hpp"
#include "harness/default_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace kelvo_harness;

namespace {
// Formats each byte as two lower-case hex digits.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}
std::string b3(std::string_view in) {
    auto d = blake3::hash<32>(in);
    return hex(d.data(), d.size());
}
}  // namespace

TEST(Blake3, PublishedDigestsAndIncrementalFeeding) {
    EXPECT_EQ(b3(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(b3("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    std::string big(5000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i % 251);
    blake3::Hasher h;
    // Feeds 5000 bytes in 7-byte pieces. The last piece is 2 bytes (5000 − 714 × 7), so the
    // incremental hasher must match the one-shot digest across arbitrary chunk boundaries.
    for (size_t i = 0; i < big.size(); i += 7) h.update(big.data() + i, std::min<size_t>(7, big.size() - i));
    uint8_t out[32];
    h.finalize(out, 32);
    EXPECT_EQ(hex(out, 32), b3(big));
}

TEST(AuditChain, DigestsAreRecomputedAndFieldSplitsDiffer) {
    // A fixed clock gives both entries the same timestamp, so only their fields differ.
    AuditChain chain([] { return uint64_t(1700000000); });
    chain.record("ab", "c", "x", "d");
    chain.record("a", "bc", "x", "d");
    ASSERT_TRUE(chain.verify_chain());
    auto& e = chain.entries_for_test();
    // Same concatenated text, different fields: the length prefixes keep the digests apart.
    AuditEntry moved = e[1];
    // Entry 1, moved to position 0 with entry 0's link, differs from entry 0 only in where "abc"
    // is split between the first two fields.
    moved.entry_id = 0;
    moved.prev_hash = e[0].prev_hash;
    EXPECT_NE(AuditChain::entry_digest(moved), e[0].hash);
    // Tampering with any field, or with entry 0's link, breaks verification.
    std::string saved = e[0].action;
    e[0].action = "y";
    EXPECT_FALSE(chain.verify_chain());
    e[0].action = saved;
    e[0].prev_hash[0] = 1;
    EXPECT_FALSE(chain.verify_chain());
    e[0].prev_hash[0] = 0;
    EXPECT_TRUE(chain.verify_chain());
    // Changing the timestamp shows that the digest covers the time as well as the text fields.
    e[1].timestamp += 1;
    EXPECT_FALSE(chain.verify_chain());
}

TEST(HarnessCircuitBreaker, ABackwardClockMeansTheCooldownHasNotPassed) {
    uint64_t now = 1000;
    // With these settings one failure opens the breaker at time 1000, and the breaker reads time
    // only through the lambda.
    CircuitBreaker b(BreakerConfig{1, 60, 2.0, 20.0, 100}, [&] { return now; });
    b.record_failure("x");
    ASSERT_TRUE(b.is_open());
    // If the breaker took 900 − 1000 as an unsigned elapsed time it would wrap to a huge value and
    // end the cooldown. Here the state stays Open.
    now = 900;  // behind the opening time
    b.record_trade("X", 1.0, 1.0);
    EXPECT_EQ(b.state(), BreakerState::Open);
    now = 1059;
    b.record_trade("X", 1.0, 1.0);
    EXPECT_EQ(b.state(), BreakerState::Open);
    now = 1060;
    b.record_trade("X", 1.0, 1.0);
    // The cooldown ends exactly 60 s after the opening time: 1059 is still Open, and 1060 moves to
    // HalfOpen.
    EXPECT_EQ(b.state(), BreakerState::HalfOpen);
}

TEST(HarnessCircuitBreaker, ANewDayRestartsTheDailyCountersEvenWhileOpen) {
    uint64_t now = 86400 * 10;
    CircuitBreaker b(BreakerConfig{100, 1000000, 2.0, 20.0, 100}, [&] { return now; });
    // Losses of 1.5 and 1.0 open the breaker with these settings.
    b.record_trade("X", -1.5, 1.0);
    b.record_trade("X", -1.0, 1.0);
    ASSERT_TRUE(b.is_open());
    // Days are 86400-second buckets, so adding one day enters a new day.
    now += 86400;
    b.record_trade("X", 1.0, 1.0);
    EXPECT_EQ(b.daily_loss(), 0.0);
    // The counters restart even while the breaker is open, and the trade recorded after the
    // rollover is not counted.
    EXPECT_EQ(b.daily_trades(), 0u);
}

TEST(DefaultPolicy, ANaNConfidenceIsRejected) {
    DefaultPolicy p(HarnessConfig{});
    AgentIntent intent;
    intent.confidence = std::nan("");
    // NaN fails the confidence check: the intent is rejected with the low-confidence reason
    // instead of passing.
    EXPECT_EQ(p.adjudicate(intent, TaskContext{}).kind, AdjudicationVerdict::Kind::Rejected);
    EXPECT_EQ(p.adjudicate(intent, TaskContext{}).reason, "置信度过低");
}
