// Running statistics of a backtest: win/loss counts, realised profit and fee sums (micro-units), sums of per-fill
// log returns and their squares (each return as trunc(r × 1e9)), and the NAV peak and largest drawdown.
// Sums wrap on overflow and a square saturates. One owner updates it (a backtest engine is never shared between
// threads): plain fields, as a locked instruction per counter was a visible part of each fill's cost.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvo_core {

struct NavState {
    double peak = 0.0;
    double max_drawdown = 0.0;
    uint64_t samples = 0;

    // One NAV sample: a new peak, or a drawdown from the peak so far.
    void record(double nav) {
        double drawdown = 0.0;
        if (nav > peak) {
            peak = nav;
        } else {
            drawdown = peak - nav;
        }
        if (drawdown > max_drawdown) max_drawdown = drawdown;
        ++samples;
    }
};

class TradingMetrics {
public:
    static constexpr std::string_view kLogTarget = "kelvo_core::metrics::trading_metrics";

    // One recorded close: profit `pnl` and fee `fee` (amounts, stored as micro-units).
    void record_trade(double pnl, double fee);
    // One per-fill log return.
    void record_return(double r);
    void record_nav(double nav) { nav_.record(nav); }

    // n >= threshold. A smaller sample emits one WARN event (target `kLogTarget`) when warnings are enabled.
    bool assert_sample_size(int64_t n, int64_t threshold, std::string_view metric) const;
    void set_warnings_enabled(bool on) { warnings_enabled_ = on; }

    int64_t wins() const { return wins_; }
    int64_t losses() const { return losses_; }
    int64_t realized_micros() const { return realized_micros_; }
    int64_t fees_micros() const { return fees_micros_; }
    int64_t log_return_sum() const { return log_return_sum_; }
    int64_t log_return_square_sum() const { return log_return_square_sum_; }
    int64_t return_samples() const { return return_samples_; }
    int64_t closed_trades() const { return closed_trades_; }
    NavState nav_state() const { return nav_; }

private:
    int64_t wins_ = 0;
    int64_t losses_ = 0;
    int64_t realized_micros_ = 0;
    int64_t fees_micros_ = 0;
    int64_t log_return_sum_ = 0;
    int64_t log_return_square_sum_ = 0;
    int64_t return_samples_ = 0;
    int64_t closed_trades_ = 0;
    NavState nav_;
    bool warnings_enabled_ = true;
};

}  // namespace kelvo_core
