// The event-driven backtest. It owns one matcher behind `MatchingEngine`, a time-ordered event queue, simulated cash,
// per-instrument positions and marks, running statistics and the curves a run result is built from.
// Its own orders book as taker only: each fill charges the taker fee and moves cash and the position of the order's
// side. All accounting times (trade records, position open times, NAV points) are the engine clock, i.e. the time of
// the event being dispatched. Order ids the engine makes itself: seeded liquidity from 1e9, end-of-run liquidation
// from 2e9, rebalancing from 3e9. Not thread-safe: the owner gives one operation at a time exclusive access.
#pragma once

#include "core/metrics/trading_metrics.hpp"
#include "backtest/engine/run_result.hpp"
#include "backtest/engine/shared_log.hpp"
#include "backtest/matching/matching_engine.hpp"
#include "backtest/streaming/l3_diff.hpp"
#include "core/event/event.hpp"
#include "core/portfolio/accounting.hpp"
#include "core/portfolio/instrument_table.hpp"
#include "core/portfolio/portfolio.hpp"
#include "core/queue/event_queue.hpp"
#include "core/types/stop_check.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kelvo_backtest::engine {

inline constexpr uint64_t kSeedOrderIdBase = 1'000'000'000;
inline constexpr uint64_t kLiquidationOrderIdBase = 2'000'000'000;
inline constexpr uint64_t kRebalanceOrderIdBase = 3'000'000'000;
// Positions below this absolute quantity count as flat.
inline constexpr double kFlatQuantity = kelvo_core::FloatAccounting::kFlatQuantity;
// sqrt(35040): per-fill returns annualised as if 15-minute periods.
inline constexpr double kSharpeAnnualisation = 187.18974330876145;

struct FeeConfig {
    double taker_rate = 0.001;
};

struct SeedLiquidityConfig {
    double half_spread = 0.0;    // absolute price distance per level
    uint64_t depth_levels = 0;   // levels per side
    double size_per_level = 0.0;
};

struct LegConfig {
    kelvo_core::Instrument instrument;
    double target = 0.0;
};

struct BacktestEngineConfig {
    kelvo_core::Timestamp clock_ns = 0;
    std::unique_ptr<MatchingEngine> matching_engine;
    double initial_cash = 0.0;
    FeeConfig fees;
    bool force_liquidate = false;
};

// One instrument's position, created by its first fill.
struct PositionState {
    double quantity = 0.0;  // signed
    double avg_price = 0.0;
    double entry_price = 0.0;
    kelvo_core::Timestamp opened_at_ns = 0;
    double realized_pnl = 0.0;  // over the instrument's life
    double fees = 0.0;          // of the open position
    std::optional<kelvo_core::Side> side;
};

enum class ConfigError { NonPositiveFundingInterval };

class BacktestEngine {
public:
    BacktestEngine(BacktestEngineConfig config, kelvo_core::EventQueue queue);

    // ---- configuration ----
    void set_fee_config(FeeConfig f) { config_.fees = f; }
    void set_force_liquidate(bool on) { config_.force_liquidate = on; }
    void set_seed(uint64_t seed) { seed_ = seed; }
    std::optional<uint64_t> seed() const { return seed_; }
    void set_clock(kelvo_core::Timestamp ts) {
        config_.clock_ns = ts;
        clock_set_ = true;
    }
    kelvo_core::Timestamp clock() const { return config_.clock_ns; }
    // Replaces the matcher; the previous one goes with its books.
    void set_matching_engine(std::unique_ptr<MatchingEngine> m) { config_.matching_engine = std::move(m); }
    MatchingEngine& matching_engine() { return *config_.matching_engine; }
    const MatchingEngine& matching_engine() const { return *config_.matching_engine; }

    void with_seed_liquidity(SeedLiquidityConfig c) { default_seed_ = c; }
    void with_seed_liquidity_for(const kelvo_core::Instrument& i, SeedLiquidityConfig c);
    // Installs (or replaces) the instrument's schedule. A non-positive interval would never finish a settlement
    // loop: it is refused and nothing is stored. A schedule whose instrument never settled is anchored at the first
    // bar it sees once the clock has been set (by a dispatched event, `run` or `set_clock`): settlements fall at
    // anchor + k × interval, k >= 1, so none falls before the first real timestamp. An instrument that settled before
    // resumes from its last settlement.
    std::optional<ConfigError> with_funding_schedule(kelvo_core::FundingSchedule s);
    void with_funding_schedule_disable(const kelvo_core::Instrument& i);
    void with_auto_rebalance(std::optional<double> threshold) { auto_rebalance_ = threshold; }
    void set_target_position(const kelvo_core::Instrument& i, double target);
    std::optional<double> target_position(const kelvo_core::Instrument& i) const;
    const kelvo_core::FundingSchedule* funding_schedule(const kelvo_core::Instrument& i) const;

    // ---- events and running ----
    void push(kelvo_core::Event&& e) { queue_.push(std::move(e)); }
    void push(const kelvo_core::Event& e) { queue_.push(e); }
    const kelvo_core::EventQueue& queue() const { return queue_; }
    // Asked after each dispatched event of `run`; true stops the run there.
    using StopCheck = kelvo_core::StopCheck;
    // Dispatches every queued event, then liquidates when configured and marks the run finished. A run that `stop`
    // ends early keeps the rest of the queue for the next run, liquidates nothing and is not finished; the events
    // already dispatched stay dispatched.
    RunResult run(StopCheck stop = nullptr);
    // Pops and dispatches one event; false when the queue was empty.
    bool step();
    void dispatch(kelvo_core::Event& e);  // a submitted order is moved out of the event
    RunStats stats() const;
    bool finished() const { return finished_; }

    // ---- bars, targets ----
    void begin_bar(const kelvo_core::Instrument& i, double price);
    void begin_bar_multi(const std::vector<std::pair<kelvo_core::Instrument, double>>& legs);
    // Orders the difference to each target that exceeds the threshold (argument, else the automatic one, else none);
    // at most one effective rebalance per bar. Returns the number of fills.
    uint64_t rebalance_to_target(std::optional<double> threshold);

    // ---- reads ----
    double position(const kelvo_core::Instrument& i) const;
    const PositionState* position_state(const kelvo_core::Instrument& i) const;
    double cash() const { return cash_; }
    double nav_peak() const { return nav_peak_; }
    const kelvo_core::TradingMetrics& metrics() const { return metrics_; }
    uint64_t bar_id() const { return bar_id_; }
    uint64_t next_seed_order_id() const { return next_seed_id_; }

    // ---- book-diff subscribers ----
    uint64_t subscribe(std::unique_ptr<streaming::L3BookSubscriber> s, streaming::SubscriberKind k);
    bool unsubscribe(uint64_t id);
    // Calls f(subscriber) for every registered subscriber, in registry order.
    template <class F>
    void for_each_subscriber(F&& f) const {
        for (const auto& entry : subscribers_) f(*entry.second.first);
    }
    // Delivers `diff` to the subscribers of the per-bar (or per-fill) granularity.
    void dispatch_diff(const streaming::L3BookDiff& diff, bool per_fill);

private:
    struct Slot {
        std::optional<double> mark;
        std::optional<PositionState> position;
        double last_fill_price = 0.0;
        std::optional<SeedLiquidityConfig> seed;
        std::optional<double> target;
        std::optional<kelvo_core::FundingSchedule> schedule;
        std::optional<kelvo_core::Timestamp> last_funding_ts;
    };

    // The id of `i`, added (with its slot) when new. Most events name the instrument of the one before: that one
    // comparison is made here, before the table's own lookup.
    kelvo_core::InstrumentId intern(const kelvo_core::Instrument& i) {
        if (last_interned_ < slots_.size() && instruments_[last_interned_] == i) return last_interned_;
        return last_interned_ = intern_lookup(i);
    }
    kelvo_core::InstrumentId intern_lookup(const kelvo_core::Instrument& i);
    const Slot* find_slot(const kelvo_core::Instrument& i) const;
    const kelvo_core::Instrument& instrument(kelvo_core::InstrumentId id) const { return instruments_[id]; }

    void apply_fill(kelvo_core::InstrumentId id, kelvo_core::Side side, const MatchFill& fill);
    // Records the close made by the last fill record.
    void record_close(double closed_qty, double net_qty, double pnl, double fee);
    // Taker cash-flow bookkeeping shared by every caller of apply_fill.
    void note_taker_flow(const MatchFill& fill);
    // cash + Σ quantity × price, each position at its instrument's mark or `fallback(id)`.
    template <class Fallback>
    double nav_with(Fallback fallback) const;
    void put_nav_point(SharedLog<NavPoint>& curve, double nav);  // same timestamp replaces
    void submit_engine_order(kelvo_core::InstrumentId id, kelvo_core::Side side, double quantity, uint64_t order_id,
                             uint64_t* fill_count);
    void seed_bar(kelvo_core::InstrumentId id, double price);
    void run_funding_schedules();
    // NAV with each unmarked position at its own instrument's price: the given price for the listed instruments,
    // the last fill price for the others.
    using LegPrice = std::pair<kelvo_core::InstrumentId, double>;
    double nav_at(std::span<const LegPrice> prices) const;
    void sample_bar_nav(std::span<const LegPrice> prices);
    void liquidate_all();
    RunResult build_result(uint64_t secs, uint32_t nanos);

    BacktestEngineConfig config_;
    kelvo_core::EventQueue queue_;
    kelvo_core::InstrumentTable instruments_;
    std::vector<Slot> slots_;                      // by instrument id
    kelvo_core::InstrumentId last_interned_ = UINT32_MAX;
    std::vector<kelvo_core::InstrumentId> position_ids_;  // instruments with a position state, first fill order
    std::vector<kelvo_core::InstrumentId> target_ids_;    // instruments with a target, first set order
    std::vector<kelvo_core::InstrumentId> schedule_ids_;  // instruments that ever had a schedule

    double cash_ = 0.0;
    double total_fees_ = 0.0;
    double nav_peak_ = 0.0;
    double total_funding_pnl_ = 0.0;
    std::optional<SeedLiquidityConfig> default_seed_;
    std::optional<double> auto_rebalance_;
    std::optional<uint64_t> seed_;

    std::map<uint64_t, std::pair<std::unique_ptr<streaming::L3BookSubscriber>,
                                 streaming::SubscriberKind>> subscribers_;
    uint64_t next_subscription_id_ = 0;

    // The record lists, shared with every result handed out (which keeps the block alive after the engine).
    std::shared_ptr<RunRecords> records_ = std::make_shared<RunRecords>();
    SharedLog<NavPoint>& equity_curve_ = records_->equity_curve;
    SharedLog<NavPoint>& bar_nav_curve_ = records_->bar_nav_curve;
    SharedLog<ClosedTrade>& trades_ = records_->trades;
    SharedLog<kelvo_core::portfolio::FillRecord>& fills_detail_ = records_->fills_detail;
    kelvo_core::TradingMetrics metrics_;

    RunStats counters_;
    uint64_t next_seed_id_ = kSeedOrderIdBase;
    std::atomic<uint64_t> next_rebalance_id_{kRebalanceOrderIdBase};
    uint64_t rebalances_triggered_ = 0;
    uint64_t bar_id_ = 0;
    uint64_t last_rebalance_bar_ = UINT64_MAX;
    bool finished_ = false;
    bool clock_set_ = false;  // the clock has been moved since construction (the constructor's own clock counts)

    // Drawdown scan of the equity curve, kept across runs so each result only scans the points added since the
    // previous one (all but the last point, which a same-timestamp NAV may still rewrite).
    struct DrawdownScan {
        size_t scanned = 0;
        double peak = 0.0;
        double drawdown = 0.0;
        double drawdown_pct = 0.0;
        void add(double nav) {
            peak = std::max(peak, nav);
            drawdown = std::max(drawdown, peak - nav);
            if (peak > 0.0) drawdown_pct = std::max(drawdown_pct, (peak - nav) / peak);
        }
    };
    DrawdownScan drawdown_scan_;
    // The fill list a submission's answer is written into, kept from order to order so that the run loop does not
    // allocate one per order.
    std::vector<MatchFill> submit_fills_;
};

}  // namespace kelvo_backtest::engine
