// The daily-loss circuit breaker: trips when a day's PnL reaches −limit, stays active for a cooldown of whole
// seconds, and expires lazily (only an expiring read clears it). Lock-free: the flag and the trigger time are
// atomics and every operation takes the breaker by const reference, so one breaker may be shared between threads.
//
// Publication: a trip stores the trigger time first and then sets the flag with release order; a reader loads the
// flag with acquire order before the time, so it never pairs a new flag with the previous trigger time. A reset
// clears the flag before zeroing the time.
#pragma once

#include "risk/utils.hpp"

#include <atomic>
#include <cstdint>

namespace kelvo_risk {

class CircuitBreaker {
public:
    CircuitBreaker(double daily_loss_limit, uint64_t cooldown_secs, Clock clock = &unix_seconds_now)
        : cooldown_secs_(cooldown_secs), daily_loss_limit_(daily_loss_limit), clock_(clock) {}

    // Trips when daily_pnl ≤ −limit and the stored flag is clear (expiry is not applied first). A NaN never trips;
    // an active breaker keeps its first trigger time.
    void check_and_trigger(double daily_pnl) const;
    // The expiring read: clears the flag once now − trigger time exceeds the cooldown.
    bool is_active() const;
    void reset() const;

    // The stored flag and trigger time, without expiry.
    bool active_flag() const { return active_.load(std::memory_order_acquire); }
    int64_t triggered_at() const { return triggered_at_.load(std::memory_order_relaxed); }
    // Clears the flag and keeps the trigger time: the engine's own expiry step.
    void clear_flag() const { active_.store(false, std::memory_order_release); }

    uint64_t cooldown_secs() const { return cooldown_secs_; }
    double daily_loss_limit() const { return daily_loss_limit_; }
    int64_t now() const { return clock_(); }

    // Whether a breaker that tripped at `triggered_at` is still within its cooldown at `now` (signed comparison of
    // now − trigger time with the cooldown; active through the whole second trigger time + cooldown).
    static bool within_cooldown(int64_t now, int64_t triggered_at, uint64_t cooldown_secs) {
        return kelvo_core::saturating_sub(now, triggered_at) <= cooldown_as_signed(cooldown_secs);
    }

private:
    const uint64_t cooldown_secs_;
    mutable std::atomic<int64_t> triggered_at_{0};
    const double daily_loss_limit_;
    mutable std::atomic<bool> active_{false};
    const Clock clock_;
};

}  // namespace kelvo_risk
