#include "core/metrics/trading_metrics.hpp"

#include "core/log/log.hpp"
#include "core/portfolio/micros.hpp"
#include "core/types/num.hpp"

#include <string>

namespace kelvo_core {

void TradingMetrics::record_trade(double pnl, double fee) {
    int64_t pm = to_micros(pnl);
    int64_t fm = to_micros(fee);
    if (pm > 0) wins_.fetch_add(1);
    if (pm < 0) losses_.fetch_add(1);
    realized_micros_.fetch_add(pm);  // atomic additions wrap on overflow
    fees_micros_.fetch_add(fm);
    closed_trades_.fetch_add(1);
}

void TradingMetrics::record_return(double r) {
    int64_t i = saturating_i64(r * 1e9);
    log_return_sum_.fetch_add(i);
    log_return_square_sum_.fetch_add(saturating_mul(i, i));  // a square never goes negative: overflow gives the max
    return_samples_.fetch_add(1);
}

void TradingMetrics::record_nav(double nav) {
    std::lock_guard lock(nav_mutex_);
    nav_.record(nav);
}

bool TradingMetrics::assert_sample_size(int64_t n, int64_t threshold, std::string_view metric) const {
    if (n >= threshold) return true;
    if (warnings_enabled_) {
        log::event(log::Level::Warn, kLogTarget,
                   std::string(metric) + " has weak statistical significance (n=" + std::to_string(n) + " < " +
                       std::to_string(threshold) + " samples), result may be misleading",
                   {{"n", std::to_string(n)}, {"threshold", std::to_string(threshold)}, {"metric", std::string(metric)}});
    }
    return false;
}

}  // namespace kelvo_core
