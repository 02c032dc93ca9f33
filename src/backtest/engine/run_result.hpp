// The outcome of a backtest run and the running statistics of a single step. A result shares the engine's
// append-only record lists (see shared_log.hpp) and never changes after it is made.
#pragma once

#include "backtest/engine/shared_log.hpp"
#include "core/portfolio/portfolio.hpp"
#include "core/types/instrument.hpp"
#include "core/types/market.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kelvo_backtest::engine {

// One point of a NAV curve: (timestamp ns, NAV).
struct NavPoint {
    kelvo_core::Timestamp timestamp_ns = 0;
    double nav = 0.0;
};

using InstrumentValues = std::vector<std::pair<kelvo_core::Instrument, double>>;

// What a closing fill adds to its fill record to make a trade record (40 bytes instead of a full record's 72: the
// engine keeps one per close for the life of the engine). The time, price, order ids and instrument are the fill's.
struct ClosedTrade {
    uint64_t fill_index = 0;   // into the fill records
    double quantity = 0.0;     // closed quantity
    int64_t realized_pnl = 0;  // micro-units
    int64_t commission = 0;    // micro-units
    int64_t net_quantity = 0;  // micro-units, signed
};

// The record lists of an engine, in one block that the engine and each result it hands out keep alive: a result's
// views read these lists (one reference count per result, however many lists it reads).
struct RunRecords {
    SharedLog<NavPoint> equity_curve;
    SharedLog<NavPoint> bar_nav_curve;
    SharedLog<ClosedTrade> trades;
    SharedLog<kelvo_core::portfolio::FillRecord> fills_detail;
};

// The trade records of a result, each made from its closed trade and that trade's fill record (the engine's own
// order is the taker: it is the buyer when it bought).
class TradeView {
public:
    TradeView() = default;
    TradeView(LogView<ClosedTrade> closes, LogView<kelvo_core::portfolio::FillRecord> fills)
        : closes_(std::move(closes)), fills_(std::move(fills)) {}
    size_t size() const { return closes_.size(); }
    bool empty() const { return closes_.empty(); }
    kelvo_core::TradeRecord operator[](size_t i) const {
        const ClosedTrade& c = closes_[i];
        const kelvo_core::portfolio::FillRecord& f = fills_[c.fill_index];
        const bool bought = f.taker_side == kelvo_core::Side::Buy;
        return kelvo_core::TradeRecord{f.timestamp_ns,
                                       f.price,
                                       c.quantity,
                                       bought ? f.taker_order_id : f.maker_order_id,
                                       bought ? f.maker_order_id : f.taker_order_id,
                                       c.realized_pnl,
                                       c.commission,
                                       c.net_quantity,
                                       f.instrument};
    }
    kelvo_core::TradeRecord back() const { return (*this)[size() - 1]; }

private:
    LogView<ClosedTrade> closes_;
    LogView<kelvo_core::portfolio::FillRecord> fills_;
};

// A small risk summary of the final positions. Gamma and vega are 0: positions are linear instruments. The per-leg
// figures are the result's own positions: each leg's delta is its quantity and its gamma 0 (see `RunResult`).
struct RiskMetricsReport {
    double portfolio_delta = 0.0;
    double total_gamma = 0.0;
    double vega = 0.0;
    double sharpe_with_legs = 0.0;

    static RiskMetricsReport from_positions(const InstrumentValues& positions, double sharpe);
};

// The six event counters of a run, kept by the engine and reported by both a step and a run.
struct RunCounters {
    uint64_t events_processed = 0;
    uint64_t orders_accepted = 0;
    uint64_t orders_rejected = 0;
    uint64_t fills = 0;
    uint64_t orders_cancelled = 0;
    uint64_t orders_modified = 0;
};

// The engine's running counters, as a single step reports them. `total_pnl` here is the running taker cash flow
// (sells add price × quantity, buys subtract it) and `pnl_peak` its running maximum.
struct RunStats : RunCounters {
    double total_pnl = 0.0;
    double pnl_peak = 0.0;
};

// A finished run: the counters (as a step reports them) and the run's figures. `total_pnl` here is
// final_nav - initial cash, not the step's taker cash flow.
struct RunResult : RunCounters {
    // Instruments by id, for the ids in `trades` and `fills_detail`.
    std::shared_ptr<const std::vector<kelvo_core::Instrument>> instruments;
    std::shared_ptr<const RunRecords> records;  // what the four record views below read
    TradeView trades;
    LogView<kelvo_core::portfolio::FillRecord> fills_detail;
    LogView<NavPoint> equity_curve;
    LogView<NavPoint> bar_nav_curve;
    uint64_t duration_secs = 0;
    uint32_t duration_nanos = 0;
    InstrumentValues positions;    // |quantity| > 1e-9; also the per-leg deltas of `risk_metrics`
    InstrumentValues leg_targets;  // every target ever set
    InstrumentValues marks;
    RiskMetricsReport risk_metrics;

    double total_pnl = 0.0;  // final_nav - initial cash
    double max_drawdown = 0.0;
    double final_nav = 0.0;
    kelvo_core::Timestamp final_time_ns = 0;
    double total_fees = 0.0;
    double nav_peak = 0.0;
    double max_drawdown_pct = 0.0;  // largest drop relative to the peak it fell from, 0..1
    double win_rate = 0.0;
    double sharpe_ratio = 0.0;
    double total_funding_pnl = 0.0;
    uint64_t rebalances_triggered = 0;

    const kelvo_core::Instrument& instrument(kelvo_core::InstrumentId id) const { return (*instruments)[id]; }
};

}  // namespace kelvo_backtest::engine
