/*
 * Checks fixed-point conversion and the accounting built on it. to_micros truncates toward zero,
 * maps NaN to 0 and clamps to the int64 range. Portfolio keeps cash per currency in micro-units
 * and values positions by their mark. TradingMetrics tracks NAV peak and drawdown, trade counts
 * and return sums. The last case installs a log sink to capture the single warning that a
 * too-small sample produces.
 */
#include "core/log/log.hpp"
#include "core/metrics/trading_metrics.hpp"
#include "core/portfolio/portfolio.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelvo_core;

TEST(Micros, TruncateTowardZeroAndSaturate) {
    // 0.0000019 is 1.9 micro-units, and truncation gives 1 rather than the rounded 2. Likewise
    // -1.9 gives -1.
    EXPECT_EQ(to_micros(0.0000019), 1);
    EXPECT_EQ(to_micros(-0.0000019), -1);
    EXPECT_EQ(to_micros(std::nan("")), 0);
    EXPECT_EQ(to_micros(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(to_micros(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(Portfolio, DepositsAddMicroUnitsPerThreeLetterCurrency) {
    Portfolio p(Currency("USD"), 0.001);
    p.deposit(Currency("USD"), 1.5);
    p.deposit(Currency("USDT"), -0.25);  // same entry as USD
    // 1.5 - 0.25 = 1.25 units, which is stored as 1,250,000 micro-units.
    EXPECT_EQ(p.cash(Currency("USD")), 1'250'000);
    p.deposit(Currency("EUR"), 0.0000019);
    EXPECT_EQ(p.cash(Currency("EUR")), 1);
    // Currency keeps at most three characters, so "USDT" becomes "USD", while a shorter code such
    // as "X" stays as given.
    EXPECT_EQ(Currency("USDT").text(), "USD");
    EXPECT_EQ(Currency("X").text(), "X");
}

TEST(Portfolio, NavAddsCashAndMarkedPositionsAndIgnoresDustAndUnmarked) {
    Portfolio p(Currency("USD"), 0.0);
    p.deposit(Currency("USD"), 1.0);
    p.deposit(Currency("EUR"), 1.0);
    auto btc = Instrument::spot(Symbol("BTC"), Symbol("USDT"));
    auto eth = Instrument::spot(Symbol("ETH"), Symbol("USDT"));
    p.add_position(Position{btc, 2.0, 10.0, 10.5});
    p.add_position(Position{btc, 1e-17, 1.0, 99.0});  // dust: the old position stays
    p.add_position(Position{eth, 3.0, 1.0, std::nullopt});
    ASSERT_NE(p.position(btc), nullptr);
    EXPECT_EQ(p.position(btc)->quantity, 2.0);
    // Cash is summed without conversion: USD 1.0 plus EUR 1.0 gives 2,000,000. BTC 2.0 at mark
    // 10.5 gives 21.0, or 21,000,000. ETH has no mark and adds nothing, and the BTC dust entry did
    // not replace the first position.
    EXPECT_EQ(p.nav(), 2'000'000 + 21'000'000);
}

TEST(TradingMetrics, NavRecordsKeepPeakAndLargestDrawdown) {
    TradingMetrics m;
    for (double nav : {100.0, 120.0, 90.0, 130.0, 80.0}) m.record_nav(nav);
    NavState s = m.nav_state();
    EXPECT_EQ(s.peak, 130.0);
    // The peak rises to 130. The largest fall is 130 to 80, which is 50 and beats the earlier 120
    // to 90 (30).
    EXPECT_EQ(s.max_drawdown, 50.0);
    EXPECT_EQ(s.samples, 5u);
}

TEST(TradingMetrics, TradesCountWinsLossesAndSubMicroProfitsAsNeither) {
    TradingMetrics m;
    // 0.0000004 truncates to 0 micro-units, so it counts as neither a win nor a loss. Realized
    // profit is 0 + 2.5 - 1.0 = 1.5 units, and fees are 0.1 + 0.2 + 0.3 = 0.6.
    m.record_trade(0.0000004, 0.1);
    m.record_trade(2.5, 0.2);
    m.record_trade(-1.0, 0.3);
    EXPECT_EQ(m.closed_trades(), 3);
    EXPECT_EQ(m.wins(), 1);
    EXPECT_EQ(m.losses(), 1);
    EXPECT_EQ(m.realized_micros(), 1'500'000);
    EXPECT_EQ(m.fees_micros(), 600'000);
}

TEST(TradingMetrics, ReturnsAreNanoUnitsAndHugeSquaresSaturate) {
    TradingMetrics m;
    m.record_return(0.5);
    m.record_return(-0.25);
    EXPECT_EQ(m.log_return_sum(), 250'000'000);
    // 0.5 and -0.25 become 500,000,000 and -250,000,000 nano-units. Their squares, 2.5e17 and
    // 6.25e16, sum to 3.125e17.
    EXPECT_EQ(m.log_return_square_sum(), 312'500'000'000'000'000LL);
    TradingMetrics big;
    big.record_return(1e10);  // 1e19 nano-units saturates; its square saturates too
    EXPECT_EQ(big.log_return_sum(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(big.log_return_square_sum(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(big.return_samples(), 1);
    big.record_return(1e10);  // the sums themselves wrap: max + max
    // Two saturated values added together are 2·(2^63-1), which read as a signed 64-bit value is
    // -2; these assertions pin that result down.
    EXPECT_EQ(big.log_return_sum(), -2);
    EXPECT_EQ(big.log_return_square_sum(), -2);
    TradingMetrics nan;
    nan.record_return(std::nan(""));
    // NaN converts to 0 but still counts as a sample.
    EXPECT_EQ(nan.log_return_sum(), 0);
    EXPECT_EQ(nan.return_samples(), 1);
}

TEST(TradingMetrics, SmallSampleWarnsOnceWithItsFields) {
    std::vector<log::Event> seen;
    log::set_sink([&](const log::Event& e) { seen.push_back(e); });
    TradingMetrics m;
    // n=12 is below the minimum of 30, so the call returns false and logs. 30 meets the minimum,
    // returns true and logs nothing, so exactly one event is captured.
    EXPECT_FALSE(m.assert_sample_size(12, 30, "sharpe_ratio"));
    EXPECT_TRUE(m.assert_sample_size(30, 30, "sharpe_ratio"));
    log::set_sink({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, log::Level::Warn);
    EXPECT_EQ(seen[0].target, "kelvo_core::metrics::trading_metrics");
    EXPECT_EQ(seen[0].message,
              "sharpe_ratio has weak statistical significance (n=12 < 30 samples), result may be misleading");
    ASSERT_EQ(seen[0].fields.size(), 3u);
    // The fields hold n first and the metric name third; the middle field is not checked here.
    EXPECT_EQ(seen[0].fields[0].key, "n");
    EXPECT_EQ(seen[0].fields[0].value, "12");
    EXPECT_EQ(seen[0].fields[2].value, "sharpe_ratio");
}
