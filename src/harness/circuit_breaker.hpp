// The harness's trading circuit breaker: trips on consecutive losses or failures, the day's loss, position size or
// the day's trade count; after the cooldown the next trade moves it to half-open; only force_reset closes it.
// Reading the state is one relaxed atomic load. Each counter has a lock of its own (day before loss and trades).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace kelvo_harness {

enum class BreakerState : uint8_t { Closed = 0, Open = 1, HalfOpen = 2 };
const char* breaker_state_text(BreakerState s);  // "closed", "open", "half_open"

struct BreakerConfig {
    uint64_t max_consecutive_failures = 3;
    uint64_t cooldown_seconds = 60;
    double max_daily_loss_pct = 2.0;
    double max_position_pct = 20.0;
    uint64_t max_daily_trades = 100;
};

class CircuitBreaker {
public:
    using Clock = std::function<uint64_t()>;  // whole seconds since the Unix epoch
    explicit CircuitBreaker(BreakerConfig config, Clock clock = {});

    void record_trade(std::string_view symbol, double pnl, double position_pct);
    void record_failure(std::string_view reason);
    void force_reset();
    // Trips the breaker (the token budget's circuit-break flag uses this).
    void trip();

    BreakerState state() const { return BreakerState(state_.load(std::memory_order_relaxed)); }
    bool allows_trading() const { return state() == BreakerState::Closed; }
    bool is_open() const { return state() == BreakerState::Open; }

    uint64_t consecutive_failures() const;
    double daily_loss() const;
    uint64_t daily_trades() const;

private:
    uint64_t now() const;
    void open_at(uint64_t now);

    mutable std::mutex failures_mu_, loss_mu_, trades_mu_, day_mu_, opened_mu_;
    uint64_t consecutive_failures_ = 0;
    double daily_loss_ = 0.0;
    uint64_t daily_trades_ = 0;
    uint64_t current_day_ = 0;
    uint64_t opened_at_ = 0;
    BreakerConfig config_;
    std::atomic<uint8_t> state_{uint8_t(BreakerState::Closed)};
    Clock clock_;
};

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
uint64_t unix_seconds_now();

}  // namespace kelvo_harness
