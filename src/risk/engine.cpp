/*
 * Implements the engine's decisions and state updates. check_order reads the breaker, the order,
 * the portfolio, the peak and the daily PnL, and returns at the first Reject or Warn.
 * update_daily_pnl and reset_daily write the daily PnL; only update_daily_pnl extends the window
 * and raises the peak. get_metrics and check_portfolio read the same state to report rather than
 * decide. The engine and its breaker share one clock.
 */
#include "risk/engine.hpp"

#include "core/text/float_text.hpp"
#include "risk/checks/concentration.hpp"
#include "risk/checks/var.hpp"
#include "risk/inputs.hpp"

#include <cmath>
#include <limits>

namespace kelvo_risk {

using kelvo_core::from_micros;

double drawdown_ratio(double peak_pnl, double daily_pnl, double nav) {
    if (!(peak_pnl > 0.0)) return 0.0;
    const double drop = peak_pnl - daily_pnl;
    if (drop <= 0.0) return 0.0;
    if (std::isinf(drop)) return 1.0;  // an unbounded loss: everything since the peak is gone
    // With peak 100, daily PnL −50 and NAV 1000, the drop is 150, the equity at the peak is 1150
    // and the ratio is about 0.130.
    const double equity_at_peak = nav + drop;
    if (equity_at_peak <= 0.0) return 1.0;
    return drop / equity_at_peak;  // NaN when the PnL is NaN: then nothing rejects or warns
}

// The config is copied, so later changes to the caller's RiskConfig do not reach the engine or its
// breaker.
DefaultRiskEngine::DefaultRiskEngine(const RiskConfig& config, Clock clock)
    : breaker_(config.max_daily_loss, config.circuit_breaker_cooldown_secs, clock), config_(config), clock_(clock) {}

double DefaultRiskEngine::daily_realized_pnl() const {
    std::lock_guard lock(daily_mu_);
    return daily_realized_pnl_;
}

double DefaultRiskEngine::peak_pnl() const {
    std::lock_guard lock(peak_mu_);
    return peak_pnl_;
}

std::vector<double> DefaultRiskEngine::pnl_history() const {
    std::lock_guard lock(history_mu_);
    std::vector<double> out(pnl_history_.size());
    pnl_history_.copy_to(out.data());
    return out;
}

namespace {

double base_cash(const kelvo_core::Portfolio& p) { return from_micros(p.cash(p.base_currency())); }

// The limit price of an order that has one: Limit's price, StopLimit's limit price (not its trigger).
bool limit_price(const kelvo_core::OrderType& t, double& price) {
    using K = kelvo_core::OrderType::Kind;
    if (t.kind != K::Limit && t.kind != K::StopLimit) return false;
    price = t.price.value;
    return true;
}

}  // namespace

RiskResult DefaultRiskEngine::check_order(const kelvo_core::Order& order,
                                          const kelvo_core::Portfolio& portfolio) const {
    // 1. Circuit breaker, with its expiry applied here.
    if (breaker_.active_flag()) {
        // One clock read serves both the cooldown test and the reported until time.
        const int64_t now = clock_();
        // A breaker tripped at 1000 with cooldown 3600 rejects an order at 2000 with until 5600:
        // now plus the cooldown, not trigger time plus cooldown.
        if (CircuitBreaker::within_cooldown(now, breaker_.triggered_at(), breaker_.cooldown_secs()))
            return result::Reject{
                reason::CircuitBreakerActive{kelvo_core::saturating_add(now, cooldown_as_signed(breaker_.cooldown_secs()))}};
        // Expired: the flag is cleared, the trigger time is kept, and the order goes on to the
        // remaining checks.
        breaker_.clear_flag();
    }
    // 2. Order value of a priced order; the quantity keeps its sign.
    if (double price; limit_price(order.order_type, price)) {
        // Example: limit price 100 × quantity 600 gives 60000, above the default 50000.
        const double value = price * order.quantity;
        if (value > config_.max_order_value)
            return result::Reject{reason::OrderTooLarge{config_.max_order_value, value}};
    }
    // 3. Position after the order.
    const kelvo_core::Position* held = portfolio.position(order.instrument);
    const double current = held ? held->quantity : 0.0;
    // Holding 90000, a buy of 20000 gives 110000 and rejects under the default 100000 limit; a
    // sell of 20000 gives 70000 and passes.
    const double step = order.side == kelvo_core::Side::Buy ? order.quantity : -order.quantity;
    if (std::fabs(current + step) > config_.max_position_per_instrument)
        return result::Reject{reason::PositionLimitExceeded{label(order.instrument), config_.max_position_per_instrument}};
    // 4. Margin: some cash in the base currency.
    const double cash = base_cash(portfolio);
    if (cash <= 0.0) return result::Reject{reason::InsufficientMargin{0.0, cash}};
    // 5. Leverage of the portfolio as it stands.
    const double nav = from_micros(portfolio.nav());
    // Only base-currency cash counts: NAV 500000 over cash 80000 gives 6.25, above the default
    // 5.0.
    const double leverage = nav / cash;
    if (leverage > config_.max_leverage) return result::Reject{reason::MaxLeverageExceeded{config_.max_leverage, leverage}};
    // 6. Drawdown from the day's peak.
    const double peak = peak_pnl();
    if (!(peak > 0.0)) return result::Allow{};
    const double d = drawdown_ratio(peak, daily_realized_pnl(), nav);
    if (d > config_.max_drawdown) return result::Reject{reason::MaxDrawdownExceeded{config_.max_drawdown, d}};
    // With the default 0.15, the warning band is above 0.12 up to 0.15; a ratio of 0.13 reads as
    // 13.0%.
    if (d > 0.8 * config_.max_drawdown)
        return result::Warn{"drawdown approaching limit: " + kelvo_core::text::fixed(d * 100.0, 1) + "%"};
    return result::Allow{};
}

RiskMetrics DefaultRiskEngine::get_metrics(const kelvo_core::Portfolio& portfolio) const {
    RiskMetrics m;
    const double nav = from_micros(portfolio.nav());
    const double cash = base_cash(portfolio);
    m.total_exposure = nav;
    m.leverage = cash > 0.0 ? nav / cash : std::numeric_limits<double>::infinity();
    if (nav > 0.0) {
        for (const auto& [instrument, position] : portfolio.positions())
            if (auto w = checks::position_weight(position, nav)) m.concentration.set(label(instrument), *w);
    }
    // One lock at a time, in the order peak, window, daily PnL.
    const double peak = peak_pnl();
    // A stack copy lets the VaR selection reorder values without allocating or touching the shared
    // window.
    std::array<double, PnlWindow::kCapacity> scratch;
    size_t n = 0;
    {
        std::lock_guard lock(history_mu_);
        if (pnl_history_.size() >= 5) n = pnl_history_.copy_to(scratch.data());
    }
    // With 252 increments, the selected index is trunc(0.05 × 252) = 12, the 13th smallest value.
    m.var_95 = n >= 5 ? checks::calculate_var_in_place(std::span<double>(scratch.data(), n), 0.95) : 0.0;
    m.daily_realized_pnl = daily_realized_pnl();
    m.current_drawdown = peak > 0.0 ? drawdown_ratio(peak, m.daily_realized_pnl, nav) : 0.0;
    return m;
}

std::vector<RiskAlert> DefaultRiskEngine::check_portfolio(const kelvo_core::Portfolio& portfolio) const {
    std::vector<RiskAlert> alerts;
    const double daily = daily_realized_pnl();
    // This is tested against the config directly, so the alert appears whether the breaker is
    // active or has expired.
    if (daily <= -config_.max_daily_loss)
        alerts.push_back({reason::DailyPnLLimit{config_.max_daily_loss, daily}, RiskSeverity::Emergency, clock_()});
    for (auto& a : checks::check_concentration(portfolio, config_, clock_)) alerts.push_back(std::move(a));
    return alerts;
}

// The daily lock stays held through the push, so the window receives increments in the order they
// were summed.
void DefaultRiskEngine::update_daily_pnl(double pnl) const {
    std::lock_guard daily_lock(daily_mu_);
    daily_realized_pnl_ += pnl;
    breaker_.check_and_trigger(daily_realized_pnl_);
    std::lock_guard history_lock(history_mu_);
    pnl_history_.push(pnl);
    std::lock_guard peak_lock(peak_mu_);
    // The peak only rises; reset_daily leaves it, so drawdown after a reset is measured from the
    // earlier peak.
    if (daily_realized_pnl_ > peak_pnl_) peak_pnl_ = daily_realized_pnl_;
    // Released in reverse: peak, window, daily PnL.
}

void DefaultRiskEngine::reset_daily() const {
    {
        std::lock_guard lock(daily_mu_);
        daily_realized_pnl_ = 0.0;
    }
    breaker_.reset();
}

}  // namespace kelvo_risk
