/*
 * Implements the trading breaker as one atomic state byte plus five counters, each under its own
 * lock. record_trade first starts a new day when the day number changes. If the breaker is open,
 * it then only checks the cooldown. Otherwise it updates the loss streak, the day's loss and the
 * trade count, and opens the breaker when any limit is met. record_failure only lengthens the
 * streak, trip opens the breaker at once, and force_reset returns it to closed.
 */
#include "harness/circuit_breaker.hpp"

#include <chrono>
#include <cmath>

namespace kelvo_harness {

// Any byte outside the three enumerators falls through the switch and reads as "closed".
const char* breaker_state_text(BreakerState s) {
    switch (s) {
        case BreakerState::Closed: return "closed";
        case BreakerState::Open: return "open";
        case BreakerState::HalfOpen: return "half_open";
    }
    return "closed";
}

// A clock set before the epoch yields 0 instead of wrapping the negative count to a huge unsigned
// value.
uint64_t unix_seconds_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : uint64_t(secs);
}

CircuitBreaker::CircuitBreaker(BreakerConfig config, Clock clock) : config_(config), clock_(std::move(clock)) {}

// An injected clock takes precedence, which lets tests step time; an empty one falls back to the
// system clock.
uint64_t CircuitBreaker::now() const { return clock_ ? clock_() : unix_seconds_now(); }

void CircuitBreaker::open_at(uint64_t t) {
    state_.store(uint8_t(BreakerState::Open), std::memory_order_relaxed);
    std::lock_guard lock(opened_mu_);
    opened_at_ = t;
}

void CircuitBreaker::trip() { open_at(now()); }

void CircuitBreaker::record_trade(std::string_view, double pnl, double position_pct) {
    const uint64_t t = now();
    {
        std::lock_guard day(day_mu_);
        // The day number is whole days since the epoch, so t = 172800 is day 2; a new day clears
        // the loss and trade counts, taking the day lock before the loss and trades locks.
        if (current_day_ != t / 86400) {
            current_day_ = t / 86400;
            {
                std::lock_guard l(loss_mu_);
                daily_loss_ = 0.0;
            }
            std::lock_guard tr(trades_mu_);
            daily_trades_ = 0;
        }
    }
    // While open, a trade is not counted; opened at 1000 with a 60 second cooldown, a trade at
    // 1060 moves the breaker to half-open, and one at 1059 leaves it open.
    if (state() == BreakerState::Open) {
        uint64_t opened;
        {
            std::lock_guard lock(opened_mu_);
            opened = opened_at_;
        }
        // A clock behind the opening time means the cooldown has not passed (no wrap-around).
        const uint64_t elapsed = t >= opened ? t - opened : 0;
        if (elapsed >= config_.cooldown_seconds) state_.store(uint8_t(BreakerState::HalfOpen), std::memory_order_relaxed);
        return;
    }
    uint64_t failures;
    {
        std::lock_guard lock(failures_mu_);
        // Any negative pnl lengthens the streak; zero or a gain ends it.
        consecutive_failures_ = pnl < 0 ? consecutive_failures_ + 1 : 0;
        failures = consecutive_failures_;
    }
    double loss;
    {
        std::lock_guard lock(loss_mu_);
        if (pnl < 0) daily_loss_ += std::fabs(pnl);
        loss = daily_loss_;
    }
    uint64_t trades;
    {
        std::lock_guard lock(trades_mu_);
        trades = ++daily_trades_;
    }
    // Failures and trades use >=, so with the default 100 the 100th trade opens the breaker; loss
    // and position use >, so a day's loss of exactly 2.0 does not.
    if (failures >= config_.max_consecutive_failures || loss > config_.max_daily_loss_pct ||
        position_pct > config_.max_position_pct || trades >= config_.max_daily_trades)
        open_at(t);
}

// The reason is ignored, and neither the day nor the cooldown is checked here; while already open,
// reaching the limit again restarts the cooldown from now.
void CircuitBreaker::record_failure(std::string_view) {
    uint64_t failures;
    {
        std::lock_guard lock(failures_mu_);
        failures = ++consecutive_failures_;
    }
    if (failures >= config_.max_consecutive_failures) open_at(now());
}

// Only the state and the three counters are cleared; the current day and the opening time stay as
// they were.
void CircuitBreaker::force_reset() {
    state_.store(uint8_t(BreakerState::Closed), std::memory_order_relaxed);
    {
        std::lock_guard lock(failures_mu_);
        consecutive_failures_ = 0;
    }
    {
        std::lock_guard lock(loss_mu_);
        daily_loss_ = 0.0;
    }
    std::lock_guard lock(trades_mu_);
    daily_trades_ = 0;
}

uint64_t CircuitBreaker::consecutive_failures() const {
    std::lock_guard lock(failures_mu_);
    return consecutive_failures_;
}
double CircuitBreaker::daily_loss() const {
    std::lock_guard lock(loss_mu_);
    return daily_loss_;
}
uint64_t CircuitBreaker::daily_trades() const {
    std::lock_guard lock(trades_mu_);
    return daily_trades_;
}

}  // namespace kelvo_harness
