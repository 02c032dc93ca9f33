// The impact-aware matcher: a level-1 engine whose fills are repriced by an impact model.
// Orders match exactly as in the level-1 engine; the instantaneous impact then moves the order's own fill prices
// against the taker, and the permanent impact accumulates into a signed offset of the shown prices (buys raise them,
// sells lower them), of which a fraction `permanent_decay` fades at each impact-bearing submission. The level-1 books
// always keep the raw prices; the offset is applied only when prices are shown.
#pragma once

#include "backtest/matching/l1.hpp"
#include "core/impact/impact_model.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvo_backtest::impact {

struct ImpactStats {
    double cumulative_instantaneous = 0.0;  // sum of |instantaneous| * filled quantity
    double cumulative_permanent = 0.0;      // sum of |permanent| * filled quantity
    uint64_t submitted_orders = 0;
    uint64_t filled_orders = 0;             // submissions with at least one fill
    uint64_t total_fills = 0;

    double cumulative_total() const { return cumulative_instantaneous + cumulative_permanent; }
};

inline constexpr const char* kDecayRange = "permanent_decay 必须在 [0, 1] 范围";

class ImpactedMatchingEngine {
public:
    // Levels per side of every book view the engine builds.
    static constexpr std::size_t kSnapshotLevels = 20;

    explicit ImpactedMatchingEngine(std::unique_ptr<kelvo_core::ImpactModel> model);

    // Stores the decay; refuses (returns the message, nothing stored) unless 0 <= decay <= 1.
    std::optional<std::string> set_permanent_decay(double decay);

    // Matches in the level-1 engine, then reprices the fills and updates the offset and the statistics.
    SubmitResult submit(kelvo_core::Order order);

    // Every book's levels (up to 20 per side each), at shown prices, merged and sorted best first; empty levels
    // dropped.
    kelvo_core::OrderBookSnapshot snapshot_with_offset(kelvo_core::Timestamp timestamp_ns) const;
    // The book an impact model sees before `order` trades: only the order's own instrument's book, only the levels
    // the model reads, at shown prices.
    kelvo_core::OrderBookSnapshot pre_trade_snapshot(const kelvo_core::Order& order) const;
    // The same view written into `out` (its storage is reused).
    void fill_pre_trade_snapshot(const kelvo_core::Order& order, kelvo_core::OrderBookSnapshot& out) const;

    std::optional<double> best_bid() const;
    std::optional<double> best_ask() const;
    std::optional<double> mid_price() const;

    bool cancel(uint64_t order_id) { return engine_.cancel(order_id); }
    void clear_book() { engine_.clear_book(); }
    uint64_t seed_liquidity(double mid_price, double half_spread, uint64_t depth_levels, double size_per_level,
                            kelvo_core::Instrument instrument, uint64_t next_id) {
        return engine_.seed_liquidity(mid_price, half_spread, depth_levels, size_per_level, std::move(instrument),
                                      next_id);
    }
    uint64_t active_order_count() const { return engine_.active_order_count(); }

    std::string model_name() const { return model_->name(); }
    // Replaces the model; the offset and the statistics carry on.
    void set_model(std::unique_ptr<kelvo_core::ImpactModel> model) { model_ = std::move(model); }
    const kelvo_core::ImpactModel& model() const { return *model_; }
    kelvo_core::ImpactModel& model() { return *model_; }
    // Offset and statistics back to zero; the books stay.
    void reset_impact_state();

    const ImpactStats& stats() const { return stats_; }
    // Signed: positive after net buying pressure, negative after selling.
    double permanent_offset() const { return permanent_offset_; }
    std::optional<double> permanent_decay() const { return permanent_decay_; }
    const L1MatchingEngine& engine() const { return engine_; }

    // A book price as shown: p + offset, or 0.0 when that is negative or not finite.
    double shown(double raw_price) const;

private:
    std::optional<double> permanent_decay_;
    L1MatchingEngine engine_;
    std::unique_ptr<kelvo_core::ImpactModel> model_;
    double permanent_offset_ = 0.0;
    ImpactStats stats_;
    kelvo_core::OrderBookSnapshot scratch_;  // the pre-trade view, reused so a submission allocates nothing for it
};

}  // namespace kelvo_backtest::impact
