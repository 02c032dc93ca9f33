/*
 * Computes per-step rewards from the account values before and after a step. PnLReward turns the
 * change in portfolio value into a reward, either as money or relative to a base or the previous
 * value. SharpeReward adds the current return to the supplied history and turns it into an
 * annualised Sharpe or Sortino ratio bounded by a cap. ReturnHistory keeps a bounded window of
 * values and drops the oldest first. Failures come back as RewardError values, and message() gives
 * their text.
 */
#include "rl/reward/reward.hpp"

#include "core/text/float_text.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_rl {

using kelvo_core::text::display;

std::string RewardError::message() const {
    switch (kind) {
        case Kind::WindowTooLarge:
            return "window size " + std::to_string(window) + " exceeds available history length " +
                   std::to_string(available);
        case Kind::InvalidWeightSum:
            return "invalid weight sum: " + kelvo_core::text::fixed(value, 6) + ", expected 1.0";
        case Kind::NonFinite: return "portfolio value is NaN or infinite: " + display(value);
        case Kind::DivisionByZero: return "division by zero in risk calculation";
        case Kind::UnknownConfig: return "unknown reward config: " + text;
    }
    // Reached only for a kind value outside the listed enumerators.
    return {};
}

namespace {

// Clamp in which a NaN value stays NaN.
double clamp(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

RewardError non_finite(double v) {
    RewardError e{RewardError::Kind::NonFinite};
    e.value = v;
    return e;
}

}  // namespace

// Example: prev 100 and current 103. In relative mode with base_ 0 the divisor is p = 100, so d is
// 0.03 before scaling; in absolute mode d stays at the money difference of 3.
Result<double, RewardError> PnLReward::calculate(const AccountState& prev, const Action&, const AccountState& current,
                                                 const std::vector<double>&) const {
    const double p = prev.portfolio_value;
    double d = current.portfolio_value - p;
    if (relative_) {
        double divisor;
        if (base_ > 0) divisor = base_;
        else if (p > 0) divisor = p;
        else return RewardError{RewardError::Kind::DivisionByZero};
        d /= divisor;
    }
    d *= scale_;
    // A non-finite result, for example from an infinite portfolio value, is returned as an error
    // instead of a reward.
    if (!std::isfinite(d)) return non_finite(d);
    return d;
}

Result<SharpeReward, RewardError> SharpeReward::create(uint64_t window, double risk_free, double scale, double cap,
                                                      bool sortino) {
    // Written as a negation so that a NaN cap, which fails every comparison, is rejected too.
    if (!(cap >= 0)) {
        RewardError e{RewardError::Kind::UnknownConfig};
        e.text = "cap must be 0 or more, got " + display(cap);
        return e;
    }
    return SharpeReward(window, risk_free, scale, cap, sortino);
}

Result<double, RewardError> SharpeReward::calculate(const AccountState& prev, const Action&,
                                                    const AccountState& current,
                                                    const std::vector<double>& history) const {
    constexpr double kSqrt252 = 15.874507866387544;
    const double p = prev.portfolio_value, c = current.portfolio_value;
    // A previous value of zero gives a return of 0 instead of a division.
    const double r = p == 0 ? 0.0 : (c - p) / p;
    if (history.size() < 2) return clamp((c - p) * scale_, -cap_, cap_);  // warm-up: a money difference

    // The last `window` entries of history + [r] (all of them while the history is shorter than the window).
    std::vector<double> kept;
    // Example: with window_ 20 and 30 history entries, the last 19 are kept plus r; with 5
    // entries, all 5 are kept plus r. With window_ 0, kept stays empty.
    if (history.size() >= window_) {
        if (window_ > 0) {
            kept.assign(history.end() - (std::ptrdiff_t)(window_ - 1), history.end());
            kept.push_back(r);
        }
    } else {
        kept.reserve(history.size() + 1);
        kept.assign(history.begin(), history.end());
        kept.push_back(r);
    }
    const double n = double(kept.size());
    double m = 0.0;
    for (double x : kept) m += x;
    m = kept.empty() ? 0.0 : m / n;
    // rf spreads risk_free_ over 252 periods, and the ratio is later scaled back up by kSqrt252.
    const double rf = risk_free_ / 252.0;

    double s = 0.0;
    if (!sortino_) {
        double var = 0.0;
        for (double x : kept) var += (x - m) * (x - m);
        // Sample variance (n - 1), with the divisor floored at 1 for a single value. Example: kept
        // {0.02, 0.00} gives m 0.01 and var 0.0002, so s is about 0.707 and t about 11.22 at scale
        // 1, which a cap of 10 clamps to 10.
        var /= std::max(n - 1.0, 1.0);
        if (var > 0 && std::isfinite(var)) s = (m - rf) / std::sqrt(var);
    } else {
        bool any_below = false;
        double dd = 0.0;
        for (double x : kept)
            if (x < rf) {
                any_below = true;
                dd += (x - rf) * (x - rf);
            }
        // When no kept value is below rf, the reward is cap_ * scale_, returned directly without
        // the clamp.
        if (!any_below) return cap_ * scale_;
        // The downside sum is divided by every kept value, not only by those below rf.
        dd /= n;
        if (dd > 0 && std::isfinite(dd)) s = (m - rf) / std::sqrt(dd);
    }
    const double t = s * kSqrt252 * scale_;
    if (!std::isfinite(t)) return non_finite(t);
    return clamp(t, -cap_, cap_);
}

ReturnHistory::ReturnHistory(uint64_t window) : window_(window) {
    // Reserves at least one slot and at most kMaxReserve, however large the window.
    returns_.reserve(std::min<uint64_t>(std::max<uint64_t>(window, 1), kMaxReserve));
}

void ReturnHistory::push(double value) {
    // A zero window stores nothing.
    if (window_ == 0) return;
    if (returns_.size() >= window_) returns_.erase(returns_.begin());  // a few hundred doubles: one memmove
    returns_.push_back(value);
}

}  // namespace kelvo_rl
