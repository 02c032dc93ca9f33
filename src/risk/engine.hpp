// The pre-trade risk engine. `check_order` runs six checks in a fixed order (circuit breaker, order value, position,
// margin, leverage, drawdown) and the first that decides ends the check; `update_daily_pnl` feeds the day's PnL into
// the daily-loss breaker and the value-at-risk window; `get_metrics` and `check_portfolio` report on a portfolio.
//
// Every operation takes the engine by const reference: three mutexes guard the daily PnL, the PnL window and the
// peak, and the breaker is lock-free. `update_daily_pnl` nests the locks in the order daily PnL, window, peak; every
// other operation holds one lock at a time, so no lock-order cycle exists.
#pragma once

#include "core/order/order.hpp"
#include "core/portfolio/portfolio.hpp"
#include "risk/circuit_breaker.hpp"
#include "risk/config.hpp"
#include "risk/error.hpp"
#include "risk/metrics.hpp"
#include "risk/utils.hpp"

#include <array>
#include <mutex>
#include <vector>

namespace kelvo_risk {

class RiskEngine {
public:
    virtual ~RiskEngine() = default;
    virtual RiskResult check_order(const kelvo_core::Order& order, const kelvo_core::Portfolio& portfolio) const = 0;
    virtual RiskMetrics get_metrics(const kelvo_core::Portfolio& portfolio) const = 0;
    virtual std::vector<RiskAlert> check_portfolio(const kelvo_core::Portfolio& portfolio) const = 0;
    virtual void update_daily_pnl(double pnl) const = 0;
};

// The most recent PnL increments, oldest first, at most `kCapacity`; storage is fixed, so pushing never allocates.
class PnlWindow {
public:
    static constexpr size_t kCapacity = 252;

    void push(double v) {
        if (size_ == kCapacity) {
            data_[head_] = v;
            head_ = (head_ + 1) % kCapacity;
        } else {
            data_[(head_ + size_) % kCapacity] = v;
            ++size_;
        }
    }
    size_t size() const { return size_; }
    // Copies the values oldest first into `out` (room for size() values); returns the count.
    size_t copy_to(double* out) const {
        for (size_t i = 0; i < size_; ++i) out[i] = data_[(head_ + i) % kCapacity];
        return size_;
    }

private:
    std::array<double, kCapacity> data_{};
    size_t head_ = 0;
    size_t size_ = 0;
};

// The drawdown ratio: the fall from the day's PnL peak relative to the equity at that peak. With drop = peak −
// daily PnL: 0 when the peak is not above zero or drop ≤ 0; otherwise drop / (NAV + drop), and 1.0 when NAV + drop
// ≤ 0. `check_order` and `get_metrics` use this one measure.
double drawdown_ratio(double peak_pnl, double daily_pnl, double nav);

class DefaultRiskEngine final : public RiskEngine {
public:
    explicit DefaultRiskEngine(const RiskConfig& config, Clock clock = &unix_seconds_now);

    RiskResult check_order(const kelvo_core::Order& order, const kelvo_core::Portfolio& portfolio) const override;
    RiskMetrics get_metrics(const kelvo_core::Portfolio& portfolio) const override;
    std::vector<RiskAlert> check_portfolio(const kelvo_core::Portfolio& portfolio) const override;
    void update_daily_pnl(double pnl) const override;
    // Zeroes the daily PnL and resets the breaker; the peak and the window stay.
    void reset_daily() const;

    const RiskConfig& config() const { return config_; }
    // State as the operations see it (each read under its own lock).
    double daily_realized_pnl() const;
    double peak_pnl() const;
    std::vector<double> pnl_history() const;
    const CircuitBreaker& circuit_breaker() const { return breaker_; }

private:
    mutable std::mutex daily_mu_;
    mutable double daily_realized_pnl_ = 0.0;
    mutable std::mutex peak_mu_;
    mutable double peak_pnl_ = 0.0;
    mutable std::mutex history_mu_;
    mutable PnlWindow pnl_history_;
    CircuitBreaker breaker_;
    const RiskConfig config_;
    const Clock clock_;
};

}  // namespace kelvo_risk
