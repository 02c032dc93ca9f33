/*
 * Updates the metrics counters from closed trades and per-fill returns, and reports undersized
 * samples. Amounts are converted to integer micro-units or scaled integers before summing.
 */
#include "core/metrics/trading_metrics.hpp"

#include "core/log/log.hpp"
#include "core/portfolio/micros.hpp"
#include "core/types/num.hpp"

#include <string>

namespace kelvo_core {

void TradingMetrics::record_trade(double pnl, double fee) {
    const int64_t pm = to_micros(pnl);
    const int64_t fm = to_micros(fee);
    // Wins and losses are judged on the micro value, so a trade whose micro value is 0 counts as
    // neither.
    if (pm > 0) ++wins_;
    if (pm < 0) ++losses_;
    realized_micros_ = wrapping_add(realized_micros_, pm);
    fees_micros_ = wrapping_add(fees_micros_, fm);
    ++closed_trades_;
}

void TradingMetrics::record_return(double r) {
    // Example: r = 0.0015 becomes 1,500,000 and its square 2.25e12. The square only passes the
    // int64 limit when |r| is above about 3.04.
    const int64_t i = saturating_i64(r * 1e9);
    log_return_sum_ = wrapping_add(log_return_sum_, i);
    log_return_square_sum_ = wrapping_add(log_return_square_sum_, saturating_mul(i, i));  // a square saturates
    ++return_samples_;
}

bool TradingMetrics::assert_sample_size(int64_t n, int64_t threshold, std::string_view metric) const {
    if (n >= threshold) return true;
    // The message is only built when warnings are on. `log::event` then drops it unless a sink is
    // installed.
    if (warnings_enabled_) {
        log::event(log::Level::Warn, kLogTarget,
                   std::string(metric) + " has weak statistical significance (n=" + std::to_string(n) + " < " +
                       std::to_string(threshold) + " samples), result may be misleading",
                   {{"n", std::to_string(n)}, {"threshold", std::to_string(threshold)}, {"metric", std::string(metric)}});
    }
    // The result is false whenever n is below the threshold, whether or not a warning was emitted.
    return false;
}

}  // namespace kelvo_core
