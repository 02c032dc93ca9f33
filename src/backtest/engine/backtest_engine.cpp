/*
 * Drives a backtest. `run` takes events from the queue one at a time and `dispatch` routes each by
 * kind: order submissions go to the configured matching engine, and their fills feed
 * `apply_fill`'s cash and position accounting, while marks and funding revalue NAV into the equity
 * curve. Per-instrument state lives in `slots_`, indexed by the interned `InstrumentId`. The side
 * lists `position_ids_`, `target_ids_` and `schedule_ids_` name the slots that hold a position, a
 * target or a schedule, so loops skip the rest. The bar calls reseed the book, rebalance, queue
 * due funding and sample bar NAV, in that order. `build_result` turns the logs into views and
 * metrics, carrying a drawdown scan across calls.
 */
#include "backtest/engine/backtest_engine.hpp"

#include "core/log/log.hpp"
#include "core/portfolio/accounting.hpp"
#include "core/types/num.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kelvo_backtest::engine {

using kelvo_core::Event;
using kelvo_core::Instrument;
using kelvo_core::InstrumentId;
using kelvo_core::Side;
using kelvo_core::Timestamp;
using kelvo_core::finite_or_zero;

namespace {

constexpr const char* kLogTarget = "kelvo_backtest::engine";

}  // namespace

// The delta is the plain sum of signed quantities, with no prices involved: legs of +1.5, -10 and
// +300 give 291.5.
RiskMetricsReport RiskMetricsReport::from_positions(const InstrumentValues& positions, double sharpe) {
    RiskMetricsReport r;
    for (const auto& [instrument, q] : positions) r.portfolio_delta += q;
    r.sharpe_with_legs = sharpe;
    return r;
}

// Cash, the NAV peak and the drawdown peak all start at the initial cash, so the first drop is
// measured from it. A clock of 0 counts as "no time yet", which `run_funding_schedules` relies on.
BacktestEngine::BacktestEngine(BacktestEngineConfig config, kelvo_core::EventQueue queue)
    : config_(std::move(config)), queue_(std::move(queue)) {
    cash_ = config_.initial_cash;
    nav_peak_ = config_.initial_cash;
    clock_set_ = config_.clock_ns != 0;
    drawdown_scan_.peak = config_.initial_cash;
}

// ---------------------------------------------------------------- instruments

InstrumentId BacktestEngine::intern_lookup(const Instrument& i) {
    // Grows `slots_` so that every interned id indexes a slot.
    InstrumentId id = instruments_.intern(i);
    if (id >= slots_.size()) slots_.resize(id + 1);
    return id;
}

// Never registers an instrument, so const queries on unseen instruments return null. The pointer
// is invalidated when `slots_` grows.
const BacktestEngine::Slot* BacktestEngine::find_slot(const Instrument& i) const {
    auto id = instruments_.find(i);
    return id ? &slots_[*id] : nullptr;
}

// ---------------------------------------------------------------- configuration

void BacktestEngine::with_seed_liquidity_for(const Instrument& i, SeedLiquidityConfig c) { slots_[intern(i)].seed = c; }

std::optional<ConfigError> BacktestEngine::with_funding_schedule(kelvo_core::FundingSchedule s) {
    // A bad interval is rejected before interning, so nothing is registered. The `find` keeps
    // `schedule_ids_` free of duplicates, and replacing a schedule keeps the slot's last
    // settlement time.
    if (s.interval_ns <= 0) return ConfigError::NonPositiveFundingInterval;
    InstrumentId id = intern(s.instrument);
    Slot& slot = slots_[id];
    if (std::find(schedule_ids_.begin(), schedule_ids_.end(), id) == schedule_ids_.end()) schedule_ids_.push_back(id);
    slot.schedule = std::move(s);
    return std::nullopt;
}

void BacktestEngine::with_funding_schedule_disable(const Instrument& i) {
    // The id stays in `schedule_ids_`, and `run_funding_schedules` skips the slot. A later
    // schedule on this instrument resumes from the kept time and settles each interval that
    // elapsed meanwhile.
    if (auto id = instruments_.find(i)) slots_[*id].schedule.reset();  // last settlement time stays
}

const kelvo_core::FundingSchedule* BacktestEngine::funding_schedule(const Instrument& i) const {
    const Slot* s = find_slot(i);
    return s && s->schedule ? &*s->schedule : nullptr;
}

void BacktestEngine::set_target_position(const Instrument& i, double target) {
    InstrumentId id = intern(i);
    // Only the first target for an instrument adds its id. A target of 0.0 still counts as set,
    // since the check is on the optional, not on its value.
    if (!slots_[id].target) target_ids_.push_back(id);
    slots_[id].target = target;
}

std::optional<double> BacktestEngine::target_position(const Instrument& i) const {
    const Slot* s = find_slot(i);
    return s ? s->target : std::nullopt;
}

double BacktestEngine::position(const Instrument& i) const {
    const Slot* s = find_slot(i);
    return s && s->position ? s->position->quantity : 0.0;
}

const PositionState* BacktestEngine::position_state(const Instrument& i) const {
    const Slot* s = find_slot(i);
    return s && s->position ? &*s->position : nullptr;
}

// ---------------------------------------------------------------- NAV

template <class Fallback>
double BacktestEngine::nav_with(Fallback fallback) const {
    // Cash plus each position's quantity times its mark. `fallback` is asked only for positions
    // that have never been marked, so a mark always wins.
    double nav = cash_;
    for (InstrumentId id : position_ids_) {
        const Slot& s = slots_[id];
        nav += s.position->quantity * (s.mark ? *s.mark : fallback(id));
    }
    return nav;
}

void BacktestEngine::put_nav_point(SharedLog<NavPoint>& curve, double nav) {
    // Keeps one point per clock time: a second value at the same timestamp replaces the last point
    // instead of appending.
    Timestamp ts = config_.clock_ns;
    if (!curve.empty() && curve.back().timestamp_ns == ts) {
        curve.set_back(NavPoint{ts, nav});
    } else {
        curve.push_back(NavPoint{ts, nav});
    }
}

// ---------------------------------------------------------------- run loop

RunResult BacktestEngine::run(StopCheck stop) {
    auto start = std::chrono::steady_clock::now();
    // A finished run with an empty queue is not replayed, and only the result is rebuilt. A stop
    // leaves `finished_` false and skips liquidation, so a later `run` continues where this one
    // left off.
    if (!(finished_ && queue_.empty())) {
        finished_ = false;
        if (auto ts = queue_.peek_timestamp()) {
            config_.clock_ns = *ts;
            clock_set_ = true;
        }
        bool stopped = false;
        while (step()) {
            if (stop && stop()) {
                stopped = true;
                break;
            }
        }
        if (!stopped) {
            if (config_.force_liquidate) liquidate_all();
            finished_ = true;
        }
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Clamped at zero, then split: 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
    int64_t ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    return build_result(static_cast<uint64_t>(ns / 1'000'000'000), static_cast<uint32_t>(ns % 1'000'000'000));
}

bool BacktestEngine::step() {
    // Dispatched where it lies in the queue (dispatch never pops).
    return queue_.pop_in_place([this](Event& e, Timestamp ts, uint64_t) {
        queue_.note_popped(ts);
        dispatch(e);
    });
}

RunStats BacktestEngine::stats() const { return counters_; }

void BacktestEngine::note_taker_flow(const MatchFill& fill) {
    // This is taker cash flow only, without fees. A sell adds its notional and a buy subtracts it,
    // so buying 2 at 100 moves the total by -200.
    double notional = fill.price.value * fill.quantity;
    counters_.total_pnl += fill.taker_side == Side::Sell ? notional : -notional;
    counters_.pnl_peak = std::max(counters_.pnl_peak, counters_.total_pnl);
}

void BacktestEngine::dispatch(Event& e) {
    // The clock moves to each event's time before it is handled, so fills and NAV points carry
    // that time.
    config_.clock_ns = kelvo_core::event_timestamp(e);
    clock_set_ = true;
    ++counters_.events_processed;

    if (auto* oe = std::get_if<kelvo_core::OrderEvent>(&e)) {
        if (auto* sub = std::get_if<kelvo_core::OrderSubmitted>(&oe->action)) {
            InstrumentId id = intern(sub->order.instrument);
            // The side is read before the order is moved into the engine below.
            Side side = sub->order.side;
            MatchingEngine& m = *config_.matching_engine;
            // A submit with no fills counts as accepted only if the active count grew, meaning the
            // order rested. A submit with any number of fills counts once.
            uint64_t before = m.active_order_count();
            // The answer's fill list is the engine's kept one, handed back below (a nested dispatch finds it
            // taken and simply starts a list of its own).
            SubmitResult r;
            r.fills.swap(submit_fills_);
            m.submit_into(std::move(sub->order), r);
            if (!r.fills.empty()) {
                ++counters_.orders_accepted;
                counters_.fills += r.fills.size();
                for (const MatchFill& f : r.fills) {
                    note_taker_flow(f);
                    apply_fill(id, side, f);
                }
            } else if (m.active_order_count() > before) {  // it came to rest
                ++counters_.orders_accepted;
            } else {
                ++counters_.orders_rejected;
            }
            // Cleared before being handed back, so the kept list is empty but keeps its capacity
            // for the next submit.
            r.fills.clear();
            submit_fills_.swap(r.fills);
        } else if (const auto* c = std::get_if<kelvo_core::OrderCancelled>(&oe->action)) {
            // Only a cancel that takes an order off the book counts.
            if (config_.matching_engine->cancel(c->order_id)) ++counters_.orders_cancelled;
        } else {
            // Any other action is only counted and never reaches the matching engine.
            ++counters_.orders_modified;
        }
    } else if (std::holds_alternative<kelvo_core::FillEvent>(e)) {
        // Counted only; fills here change no cash or position.
        ++counters_.fills;
    } else if (const auto* mark = std::get_if<kelvo_core::MarkEvent>(&e)) {
        InstrumentId id = intern(mark->instrument);
        // The stored mark now values this position in every later NAV, ahead of last fill prices.
        slots_[id].mark = mark->price;
        const LegPrice leg{id, mark->price};
        double nav = nav_at({&leg, 1});
        nav_peak_ = std::max(nav_peak_, nav);
        metrics_.record_nav(nav);
        put_nav_point(equity_curve_, nav);
    } else if (const auto* f = std::get_if<kelvo_core::FundingEvent>(&e)) {
        if (f->instrument.is_spot()) {
            if (kelvo_core::log::enabled(kelvo_core::log::Level::Trace)) {
                kelvo_core::log::event(kelvo_core::log::Level::Trace, kLogTarget,
                                       "spot instrument 收到 FundingEvent,忽略(spot 无 funding 概念)",
                                       {{"instrument", f->instrument.debug()}});
            }
            return;
        }
        const Slot* s = find_slot(f->instrument);
        double q = s && s->position ? s->position->quantity : 0.0;
        // A long position pays a positive rate: q = 2, rate 0.0001 and mark 30,000 give -6. With
        // no slot or no position, q is 0 and cash is unchanged, but a NAV point is still written.
        double amount = -(q * f->funding_rate) * f->mark_price;
        cash_ += amount;
        total_funding_pnl_ += amount;
        // The slot's index is recovered from its address. With no slot the span is empty, so id 0
        // is never read.
        const LegPrice leg{s ? static_cast<InstrumentId>(s - slots_.data()) : 0, f->mark_price};
        double nav = nav_at({&leg, s ? 1u : 0u});
        nav_peak_ = std::max(nav_peak_, nav);
        put_nav_point(equity_curve_, nav);
    }
}

// ---------------------------------------------------------------- fill accounting

void BacktestEngine::apply_fill(InstrumentId id, Side side, const MatchFill& fill) {
    const double p = fill.price.value;
    const double n = fill.quantity;
    const Timestamp ts = config_.clock_ns;
    const double notional = p * n;
    // Every fill is charged the taker rate on its notional. `side` is the submitted order's side:
    // buying 2 at 100 with a rate of 0.001 takes 200.2 from cash.
    const double fee = notional * config_.fees.taker_rate;

    if (side == Side::Buy) {
        cash_ -= notional + fee;
    } else {
        cash_ += notional - fee;
    }
    total_fees_ += fee;
    // `record_close` relies on this record being the last one appended.
    fills_detail_.push_back(
        kelvo_core::portfolio::FillRecord{ts, fill.taker_order_id, fill.maker_order_id, p, n, id, side});

    Slot& slot = slots_[id];
    slot.last_fill_price = p;
    // The first fill creates the position and lists its id once. A flat position is kept, so
    // `position_ids_` only grows.
    if (!slot.position) {
        slot.position.emplace();
        position_ids_.push_back(id);
    }
    PositionState& pos = *slot.position;
    const double q0 = pos.quantity;
    const double s = side == Side::Buy ? n : -n;
    // `position_step` does the averaging and realized-PnL arithmetic and reports which effect the
    // signed fill `s` had on `q0`.
    const auto step = kelvo_core::position_step<kelvo_core::FloatAccounting>(q0, pos.avg_price, pos.realized_pnl, s,
                                                                              n, p, notional);
    switch (step.effect) {
        case kelvo_core::FillEffect::None: break;
        case kelvo_core::FillEffect::Open:
        case kelvo_core::FillEffect::Flip:
            // On a flip, the whole fee goes both to the closing trade and to the new position's
            // opening fees.
            if (step.effect == kelvo_core::FillEffect::Flip)
                record_close(step.closed, -q0, step.gain, fee);
            pos.entry_price = p;
            pos.fees = fee;
            pos.opened_at_ns = ts;
            pos.side = side;
            break;
        case kelvo_core::FillEffect::Add: pos.fees += fee; break;
        // A full close resets the entry fields, while a partial reduce keeps them for the
        // remainder.
        case kelvo_core::FillEffect::Close:
            record_close(n, s, step.gain, fee);
            pos.entry_price = 0.0;
            pos.fees = 0.0;
            pos.side.reset();
            break;
        case kelvo_core::FillEffect::Reduce: record_close(n, s, step.gain, fee); break;
    }
    pos.quantity = step.quantity;
    pos.avg_price = step.avg_price;
    pos.realized_pnl = step.realized;

    // Each position without a mark is valued at its own instrument's last fill price.
    double nav = nav_with([this](InstrumentId i) { return slots_[i].last_fill_price; });
    nav_peak_ = std::max(nav_peak_, nav);
    // Every fill appends its own point, even at an unchanged time. A log return is recorded only
    // after a positive previous NAV: 100 to 101 gives about 0.00995.
    bool had_point = !equity_curve_.empty();
    double prev = had_point ? equity_curve_.back().nav : 0.0;
    equity_curve_.push_back(NavPoint{ts, nav});
    if (had_point && prev > 0.0) metrics_.record_return(std::log(nav / prev));
}

void BacktestEngine::record_close(double closed_qty, double net_qty, double pnl, double fee) {
    // The trade points at its fill by index. A non-finite closed quantity becomes 0, and money
    // values are stored in micros.
    metrics_.record_trade(pnl, fee);
    // The closing fill is the last fill record (the trade's time, price, order ids and instrument are its own).
    trades_.push_back(ClosedTrade{fills_detail_.size() - 1, finite_or_zero(closed_qty), kelvo_core::to_micros(pnl),
                                  kelvo_core::to_micros(fee), kelvo_core::to_micros(net_qty)});
}

// ---------------------------------------------------------------- bars, rebalancing, funding, liquidation

void BacktestEngine::submit_engine_order(InstrumentId id, Side side, double quantity, uint64_t order_id,
                                         uint64_t* fill_count) {
    // Engine orders are market IOC, and a non-finite quantity becomes 0. Unlike `dispatch`,
    // acceptance is counted per fill, so an order that meets no liquidity counts nothing.
    kelvo_core::Order order = kelvo_core::Order::for_instrument(
        order_id, instrument(id), side, kelvo_core::OrderType::market(), finite_or_zero(quantity),
        kelvo_core::TimeInForce::IOC);
    SubmitResult r = config_.matching_engine->submit(std::move(order));
    for (const MatchFill& f : r.fills) {
        ++counters_.orders_accepted;
        ++counters_.fills;
        note_taker_flow(f);
        apply_fill(id, side, f);
        if (fill_count) ++*fill_count;
    }
}

void BacktestEngine::seed_bar(InstrumentId id, double price) {
    const Slot& slot = slots_[id];
    // A per-instrument seed wins over the default. With neither, or with any non-positive or NaN
    // input, the book is left as it is.
    const std::optional<SeedLiquidityConfig>& chosen = slot.seed ? slot.seed : default_seed_;
    if (!chosen) return;
    const SeedLiquidityConfig c = *chosen;
    if (!(price > 0.0 && c.half_spread > 0.0 && c.depth_levels != 0 && c.size_per_level > 0.0)) return;
    MatchingEngine& m = *config_.matching_engine;
    m.clear_book_for(instrument(id));
    // The next id is carried between bars, so seeded order ids continue from one bar to the next
    // rather than restarting.
    next_seed_id_ = m.seed_liquidity(price, c.half_spread, c.depth_levels, c.size_per_level, instrument(id),
                                     next_seed_id_);
}

void BacktestEngine::begin_bar(const Instrument& i, double price) {
    // The bar id moves first so that the once-per-bar rebalance guard sees a new bar. Seeding
    // comes before rebalancing, so rebalance orders meet the fresh ladder.
    ++bar_id_;
    const InstrumentId id = intern(i);
    seed_bar(id, price);
    rebalance_to_target(std::nullopt);
    run_funding_schedules();
    const LegPrice leg{id, price};
    sample_bar_nav({&leg, 1});
}

void BacktestEngine::begin_bar_multi(const std::vector<std::pair<Instrument, double>>& legs) {
    ++bar_id_;
    for (const auto& [i, price] : legs) seed_bar(intern(i), price);
    rebalance_to_target(std::nullopt);
    run_funding_schedules();
    std::vector<LegPrice> prices;
    prices.reserve(legs.size());
    // If two legs name one instrument, the later price wins in `nav_at`.
    for (const auto& [i, price] : legs) prices.emplace_back(intern(i), price);
    sample_bar_nav(prices);
}

uint64_t BacktestEngine::rebalance_to_target(std::optional<double> threshold) {
    // `last_rebalance_bar_` is set only when something filled, so a bar with no fills can retry.
    // With no threshold and no auto setting, the limit is infinite and nothing trades, as in the
    // bar calls.
    if (last_rebalance_bar_ == bar_id_) return 0;
    double limit = threshold ? *threshold : auto_rebalance_ ? *auto_rebalance_ : INFINITY;
    uint64_t count = 0;
    const std::vector<InstrumentId> ids = target_ids_;
    for (InstrumentId id : ids) {
        const Slot& slot = slots_[id];
        double current = slot.position ? slot.position->quantity : 0.0;
        double delta = *slot.target - current;
        // The negated comparison also skips a NaN delta. A target of 3 against a position of 1
        // buys 2.
        if (!(std::fabs(delta) > limit)) continue;
        uint64_t order_id = next_rebalance_id_.fetch_add(1);
        submit_engine_order(id, delta > 0.0 ? Side::Buy : Side::Sell, std::fabs(delta), order_id, &count);
    }
    rebalances_triggered_ += count;
    if (count > 0) last_rebalance_bar_ = bar_id_;
    return count;
}

void BacktestEngine::run_funding_schedules() {
    const Timestamp bar_time = config_.clock_ns;
    const std::vector<InstrumentId> ids = schedule_ids_;
    for (InstrumentId id : ids) {
        Slot& slot = slots_[id];
        if (!slot.schedule) continue;
        const kelvo_core::FundingSchedule sched = *slot.schedule;
        if (sched.interval_ns <= 0) continue;
        if (!slot.last_funding_ts) {
            // First bar since the schedule exists: it starts here, not at time 0. A bar before any timestamp (the
            // clock never set) anchors nothing, else the next real time would settle every interval since 1970.
            if (clock_set_) slot.last_funding_ts = bar_time;
            continue;
        }
        Timestamp next;
        // A schedule whose next time would overflow is skipped.
        if (__builtin_add_overflow(*slot.last_funding_ts, sched.interval_ns, &next)) continue;
        // Queues one event per elapsed interval: with the last settlement at 0 h, an 8 h interval
        // and a bar at 20 h, events land at 8 h and 16 h. Cash moves only when they are
        // dispatched.
        while (next <= bar_time) {
            double mark = 0.0;
            if (sched.mark_aware && slot.mark) {
                mark = *slot.mark;
                // The mark is used only when the schedule is mark-aware and a mark exists, and a
                // non-finite or negative mark becomes 0.
                if (!std::isfinite(mark) || mark < 0.0) mark = 0.0;
            }
            queue_.push(kelvo_core::FundingEvent{sched.instrument, sched.fixed_rate, mark, next});
            slot.last_funding_ts = next;
            if (__builtin_add_overflow(next, sched.interval_ns, &next)) break;
        }
    }
}

double BacktestEngine::nav_at(std::span<const LegPrice> prices) const {
    // Leg prices replace last fill prices only for unmarked positions, because `nav_with` consults
    // a stored mark first.
    return nav_with([&](InstrumentId i) {
        for (auto it = prices.rbegin(); it != prices.rend(); ++it)  // a later leg of the same instrument wins
            if (it->first == i) return it->second;
        return slots_[i].last_fill_price;
    });
}

void BacktestEngine::sample_bar_nav(std::span<const LegPrice> prices) {
    double nav = nav_at(prices);
    put_nav_point(bar_nav_curve_, nav);
    metrics_.record_nav(nav);
}

void BacktestEngine::liquidate_all() {
    // Quantities are collected before any order, so the closes use pre-liquidation amounts. A
    // position that finds no liquidity stays open.
    std::vector<std::pair<InstrumentId, double>> open;
    for (InstrumentId id : position_ids_) {
        double q = slots_[id].position->quantity;
        if (std::fabs(q) > kFlatQuantity) open.emplace_back(id, q);
    }
    uint64_t k = 0;
    for (const auto& [id, q] : open) {
        submit_engine_order(id, q > 0.0 ? Side::Sell : Side::Buy, std::fabs(q), kLiquidationOrderIdBase + k, nullptr);
        ++k;
    }
}

// ---------------------------------------------------------------- result

RunResult BacktestEngine::build_result(uint64_t secs, uint32_t nanos) {
    RunResult r;
    r.instruments = instruments_.shared_list();
    r.records = records_;
    r.fills_detail = fills_detail_.view();
    r.trades = TradeView(trades_.view(), r.fills_detail);
    r.equity_curve = equity_curve_.view();
    r.bar_nav_curve = bar_nav_curve_.view();
    r.duration_secs = secs;
    r.duration_nanos = nanos;
    r.positions.reserve(position_ids_.size());
    for (InstrumentId id : position_ids_) {
        double q = slots_[id].position->quantity;
        // Positions within `kFlatQuantity` of zero are left out of the result.
        if (std::fabs(q) > kFlatQuantity) r.positions.emplace_back(instrument(id), q);
    }
    if (!target_ids_.empty()) r.leg_targets.reserve(target_ids_.size());
    for (InstrumentId id : target_ids_) r.leg_targets.emplace_back(instrument(id), *slots_[id].target);
    for (InstrumentId id = 0; id < slots_.size(); ++id) {
        if (slots_[id].mark) r.marks.emplace_back(instrument(id), *slots_[id].mark);
    }

    static_cast<RunCounters&>(r) = counters_;

    const double initial = config_.initial_cash;
    // Without any NAV point, final NAV is the initial cash. 100,000 rising to 101,500 gives a
    // total PnL of 1,500.
    r.final_nav = r.equity_curve.empty() ? initial : r.equity_curve.back().nav;
    r.total_pnl = r.final_nav - initial;
    r.final_time_ns = config_.clock_ns;
    r.total_fees = total_fees_;
    r.total_funding_pnl = total_funding_pnl_;
    r.rebalances_triggered = rebalances_triggered_;

    // Drawdown in money from the running peak; in percent relative to the peak each drop fell from.
    const size_t points = equity_curve_.size();
    // All points but the last are folded into the kept scan for good. The last point goes only
    // into a copy, because `put_nav_point` may still replace it.
    for (; drawdown_scan_.scanned + 1 < points; ++drawdown_scan_.scanned)
        drawdown_scan_.add(equity_curve_[drawdown_scan_.scanned].nav);
    DrawdownScan scan = drawdown_scan_;
    if (points > 0) scan.add(equity_curve_.back().nav);
    r.max_drawdown = scan.drawdown;
    r.nav_peak = scan.peak;
    // The percentage drawdown is bounded to [0, 1].
    r.max_drawdown_pct = std::clamp(scan.drawdown_pct, 0.0, 1.0);

    int64_t closed = metrics_.closed_trades();
    // The win rate is 0 when no trade has closed.
    r.win_rate = closed == 0 ? 0.0 : static_cast<double>(metrics_.wins()) / static_cast<double>(closed);

    int64_t n = metrics_.return_samples();
    double sharpe = 0.0;
    if (n >= 2) {
        metrics_.assert_sample_size(n, 30, "sharpe_ratio");
        double dn = static_cast<double>(n);
        // The sums are read back from fixed point, at 1e9 for returns and 1e18 for squares. The
        // variance is the population one, and zero variance leaves the Sharpe ratio at 0.
        double mean = (static_cast<double>(metrics_.log_return_sum()) / 1e9) / dn;
        double variance = (static_cast<double>(metrics_.log_return_square_sum()) / 1e18) / dn - mean * mean;
        if (variance > 0.0) sharpe = mean / std::sqrt(variance) * kSharpeAnnualisation;
    }
    r.sharpe_ratio = sharpe;
    r.risk_metrics = RiskMetricsReport::from_positions(r.positions, sharpe);
    return r;
}

// ---------------------------------------------------------------- subscribers

uint64_t BacktestEngine::subscribe(std::unique_ptr<streaming::L3BookSubscriber> s,
                                   streaming::SubscriberKind k) {
    // Ids come from a counter, and `unsubscribe` returns true only for an id still registered.
    uint64_t id = next_subscription_id_++;
    subscribers_[id] = {std::move(s), k};
    return id;
}

bool BacktestEngine::unsubscribe(uint64_t id) { return subscribers_.erase(id) > 0; }

void BacktestEngine::dispatch_diff(const streaming::L3BookDiff& diff, bool per_fill) {
    for (auto& [id, entry] : subscribers_) {
        // `per_fill` selects whether each subscriber's kind is asked about per-fill or per-bar
        // delivery.
        bool wanted = per_fill ? streaming::receives_per_fill(entry.second)
                               : streaming::receives_per_bar(entry.second);
        if (wanted) entry.first->on_diff(diff);
    }
}

}  // namespace kelvo_backtest::engine
