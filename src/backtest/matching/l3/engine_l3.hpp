// The multi-asset (level-3) matching engine: one level-2 book per registered instrument, three routing modes
// (continuous matching, a queue for a uniform-price call auction, a dark pool), cross-asset pairs with arbitrage
// detection and execution, and a snapshot that carries the configuration (instruments, pairs, mode) over.
// It never throws: operations answer with values or a `MatchingL3Error`, and keep completed steps when a later one
// fails (no rollback). Not thread-safe; the owner serialises access.
#pragma once

#include "backtest/matching/l2.hpp"
#include "backtest/matching/l3/dark_pool.hpp"
#include "backtest/matching/l3/error.hpp"
#include "backtest/matching/l3/types.hpp"
#include "backtest/matching/matching_engine.hpp"
#include "core/order/order.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kelvo_backtest::l3 {

// How far the mid-price ratio of a pair's legs is from its target. `implied_ratio` is present only when both mids
// are and leg2's is above 0; deviation and profit are 0.0 otherwise.
struct ArbitrageOpportunity {
    kelvo_core::LegPair leg_pair;
    double ratio = 0.0;
    double max_quantity = 0.0;
    std::optional<double> leg1_mid;
    std::optional<double> leg2_mid;
    std::optional<double> implied_ratio;
    double deviation = 0.0;         // |(implied - ratio) / ratio|
    double estimated_profit = 0.0;  // max_quantity * |implied - ratio|
};

// One call auction of one instrument. `unfilled_orders` are the instrument's orders that the auction did not fill
// completely, as they stand afterwards; those that can still trade stay queued for the next auction.
struct AuctionResult {
    std::vector<MatchFill> fills;
    std::vector<kelvo_core::Order> unfilled_orders;
    double clearing_price = 0.0;   // 0.0 when nothing traded
    double clearing_volume = 0.0;  // 0.0 when nothing traded
};

struct EngineCounters {
    std::size_t total_assets = 0;
    uint64_t total_cross_fills = 0;
    uint64_t total_batch_fills = 0;
    uint64_t total_dark_fills = 0;
    double total_arbitrage_profit = 0.0;  // sum of the profit estimates of the arbitrage executions that traded
};

class MultiAssetMatchingEngine {
public:
    using Book = l2::L2MatchingEngine;

    // Arbitrage leg orders are numbered from here up, one id per leg, so they never share an id with each other.
    static constexpr uint64_t kFirstLegOrderId = uint64_t{1} << 63;

    MultiAssetMatchingEngine() = default;

    // Idempotent: an existing book and dark list stay untouched.
    void register_instrument(const kelvo_core::Instrument& instrument);

    // Routes by the batch mode: continuous matching in the instrument's book (`AssetNotFound` when unregistered),
    // the auction queue (no checks), or the dark pool (`MissingLimitPrice` for an order without a limit).
    Result<std::vector<MatchFill>> submit(kelvo_core::Order order);
    // `submit` for each order; stops at the first error (earlier orders keep their effects).
    Result<std::vector<MatchFill>> submit_batch(std::vector<kelvo_core::Order> orders);

    void set_batch_mode(BatchMode mode) { batch_mode_ = mode; }
    BatchMode batch_mode() const { return batch_mode_; }

    // The call auction of one instrument's queued orders (see auction.hpp for the rule). An empty queue gives the
    // empty result; no order with a limit gives `NoClearingPrice`; nothing crossing gives the empty result; an
    // unregistered instrument with a cross gives `AssetNotFound`. In each of those cases the queue is unchanged.
    Result<AuctionResult> run_auction(const kelvo_core::Instrument& instrument);

    // Dark pool (any mode, instrument need not be registered). The order trades with crossing resting dark orders;
    // an open remainder rests as dark liquidity.
    Result<std::vector<MatchFill>> submit_dark_order(DarkOrder dark);
    Result<std::vector<MatchFill>> try_dark_and_store(const kelvo_core::Instrument& instrument,
                                                      DarkOrder dark);

    // Refuses equal legs and a ratio that is not positive and finite (`InvalidCrossPair`, nothing changes);
    // otherwise registers both legs and appends the pair (duplicates allowed).
    Status register_cross_pair(CrossPair pair);
    // One opportunity per registered pair, in registration order.
    std::vector<ArbitrageOpportunity> detect_arbitrage() const;
    // Sends a limit order per leg (leg1 on `side_leg1`, leg2 on the other side, both for `quantity`) at the
    // opposite best price of its book, through `submit`. `InvalidCrossPair` when quantity exceeds max_quantity.
    Result<std::vector<MatchFill>> execute_arbitrage(const CrossPair& pair, kelvo_core::Side side_leg1,
                                                     double quantity);

    MatchingEngineSnapshot snapshot() const;
    // Resets to the snapshot's mode, instruments (empty books) and pairs; queue and dark lists are emptied,
    // counters kept. A pair that registration would refuse makes the whole restore fail with nothing changed.
    Status restore(MatchingEngineSnapshot snapshot);

    // The book of a registered instrument, or `AssetNotFound`.
    Result<const Book*> find_book(const kelvo_core::Instrument& instrument) const;

    std::size_t asset_count() const { return books_.size(); }
    std::size_t cross_pair_count() const { return cross_pairs_.size(); }
    // Instruments with a dark list (registered ones and those the dark pool has seen).
    std::size_t dark_list_count() const { return dark_books_.size(); }
    const std::vector<CrossPair>& cross_pairs() const { return cross_pairs_; }
    const std::vector<kelvo_core::Order>& pending_orders() const { return pending_; }
    EngineCounters counters() const { return counters_; }
    uint64_t next_dark_fill_id() const { return next_dark_fill_id_; }

    // (best bid + best ask) / 2, absent when either side is empty; a negative or non-finite mid gives 0.0.
    static std::optional<double> mid_price_from_engine(const Book& book);
    static kelvo_core::Order build_leg_order(uint64_t id, const kelvo_core::Instrument& instrument,
                                             kelvo_core::Side side, kelvo_core::OrderType type,
                                             kelvo_core::TimeInForce tif, double quantity);

private:
    ArbitrageOpportunity opportunity(const CrossPair& pair) const;
    static Status validate_pair(const CrossPair& pair);

    InstrumentMap<Book> books_;
    InstrumentMap<std::vector<DarkOrder>> dark_books_;
    std::vector<kelvo_core::Order> pending_;
    std::vector<CrossPair> cross_pairs_;
    std::unordered_map<kelvo_core::Instrument, double, kelvo_core::InstrumentHash> last_clearing_price_;
    uint64_t next_dark_fill_id_ = 0;
    uint64_t next_leg_order_id_ = kFirstLegOrderId;
    EngineCounters counters_;
    BatchMode batch_mode_ = BatchMode::Continuous;
};

}  // namespace kelvo_backtest::l3
