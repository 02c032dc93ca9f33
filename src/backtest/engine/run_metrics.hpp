// The backtest engine's running trade and return statistics: win/loss counts, realised profit and fee sums
// (micro-units), sums of per-fill log returns and their squares (each return as trunc(r × 1e9)), and the NAV peak and
// largest drawdown. The same figures and the same arithmetic as kelvo_core::TradingMetrics (sums wrap on overflow,
// a square saturates), kept in plain fields: the engine is never shared between threads, and a locked instruction
// per counter was a visible part of each fill's cost.
#pragma once

#include "core/metrics/trading_metrics.hpp"
#include "core/portfolio/micros.hpp"
#include "core/types/num.hpp"

#include <cstdint>
#include <string_view>

namespace kelvo_backtest::engine {

class RunMetrics {
public:
    // One recorded close: profit `pnl` and fee `fee` (amounts, stored as micro-units).
    void record_trade(double pnl, double fee) {
        const int64_t pm = kelvo_core::to_micros(pnl);
        const int64_t fm = kelvo_core::to_micros(fee);
        if (pm > 0) ++wins_;
        if (pm < 0) ++losses_;
        realized_micros_ = wrapping_add(realized_micros_, pm);
        fees_micros_ = wrapping_add(fees_micros_, fm);
        ++closed_trades_;
    }
    // One per-fill log return.
    void record_return(double r) {
        const int64_t i = kelvo_core::saturating_i64(r * 1e9);
        log_return_sum_ = wrapping_add(log_return_sum_, i);
        log_return_square_sum_ = wrapping_add(log_return_square_sum_, kelvo_core::saturating_mul(i, i));
        ++return_samples_;
    }
    void record_nav(double nav) { nav_.record(nav); }

    // n >= threshold. A smaller sample emits the one WARN event kelvo_core::TradingMetrics emits.
    bool assert_sample_size(int64_t n, int64_t threshold, std::string_view metric) const {
        static const kelvo_core::TradingMetrics warner;
        return warner.assert_sample_size(n, threshold, metric);
    }

    int64_t wins() const { return wins_; }
    int64_t losses() const { return losses_; }
    int64_t realized_micros() const { return realized_micros_; }
    int64_t fees_micros() const { return fees_micros_; }
    int64_t log_return_sum() const { return log_return_sum_; }
    int64_t log_return_square_sum() const { return log_return_square_sum_; }
    int64_t return_samples() const { return return_samples_; }
    int64_t closed_trades() const { return closed_trades_; }
    kelvo_core::NavState nav_state() const { return nav_; }

private:
    static int64_t wrapping_add(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    }

    int64_t wins_ = 0;
    int64_t losses_ = 0;
    int64_t realized_micros_ = 0;
    int64_t fees_micros_ = 0;
    int64_t log_return_sum_ = 0;
    int64_t log_return_square_sum_ = 0;
    int64_t return_samples_ = 0;
    int64_t closed_trades_ = 0;
    kelvo_core::NavState nav_;
};

}  // namespace kelvo_backtest::engine
