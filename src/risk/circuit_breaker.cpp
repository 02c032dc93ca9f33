/*
 * Implements three operations over the flag and the trigger time: tripping, the expiring read that
 * compares the clock with the stored time, and the unconditional reset.
 */
#include "risk/circuit_breaker.hpp"

namespace kelvo_risk {

void CircuitBreaker::check_and_trigger(double daily_pnl) const {
    if (!(daily_pnl <= -daily_loss_limit_)) return;  // also false for NaN on either side
    if (active_.load(std::memory_order_acquire)) return;
    triggered_at_.store(clock_(), std::memory_order_relaxed);
    active_.store(true, std::memory_order_release);
}

bool CircuitBreaker::is_active() const {
    if (!active_.load(std::memory_order_acquire)) return false;
    // With trigger time 1000 and cooldown 3600, a read at 4600 still returns true; at 4601 the
    // flag is cleared.
    if (within_cooldown(clock_(), triggered_at_.load(std::memory_order_relaxed), cooldown_secs_)) return true;
    active_.store(false, std::memory_order_release);
    return false;
}

void CircuitBreaker::reset() const {
    active_.store(false, std::memory_order_release);
    triggered_at_.store(0, std::memory_order_relaxed);
}

}  // namespace kelvo_risk
