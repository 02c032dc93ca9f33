// The level-2 matcher: a level-1 engine plus running fill counters, an order-location index with `modify`, a volume
// query per price, and a list form of the index (`OrderBookEntry`) that exports the indexed orders and rebuilds them.
// Matching is entirely the level-1 engine's. The index holds the orders restored by `from_entries` (submissions are
// not indexed); `modify` re-rests an indexed order with its new price and/or quantity under the same id (it loses its
// time priority), and `export_entries` -> `from_entries` with the same instrument gives back the same resting orders,
// depth and locations. Entries restored without an instrument live in the index only: no book shows an order that
// no order of a real instrument could meet.
#pragma once

#include "backtest/matching/l1.hpp"
#include "backtest/matching/matching_engine.hpp"
#include "core/types/stop_check.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <optional>
#include <vector>

namespace kelvo_backtest::l2 {

// Where an indexed order rests: its side and level price (`offset` is always 0).
struct OrderLocation {
    kelvo_core::Side side = kelvo_core::Side::Buy;
    double price = 0.0;
    std::size_t offset = 0;
};

// Running fill counters; volume and turnover in micro-units (each term trunc(x * 1e6), saturating), sums wrap.
struct MatchingStats {
    uint64_t total_fills = 0;
    uint64_t total_volume = 0;
    uint64_t total_turnover = 0;
    uint64_t matched_orders = 0;

    // Adds the fills of one submission.
    void record(const SubmitResult& result);
};

// One indexed order in list form: quantity is the order's total quantity, filled_quantity what has filled of it.
struct OrderBookEntry {
    uint64_t order_id = 0;
    kelvo_core::Side side = kelvo_core::Side::Buy;
    double price = 0.0;
    double quantity = 0.0;
    double filled_quantity = 0.0;
};

class L2MatchingEngine {
public:
    L2MatchingEngine() = default;

    // Submits to the level-1 engine and records the fills in `stats`.
    SubmitResult submit(kelvo_core::Order order);
    // True when the level-1 engine cancelled the order; only then the index entry goes too.
    bool cancel(uint64_t order_id);
    // Re-rests an indexed order at the new price and/or with the new total quantity: same id, side, instrument and
    // filled quantity, at the back of its new level's queue. Refused (nothing changed) when the id is not indexed
    // (OrderNotFound), a new price is not > 0 (InvalidPrice), a new quantity is not > 0 (InvalidQuantity), the order
    // no longer rests open in the book (OrderAlreadyFilled), the new quantity is not above the filled quantity or the
    // new price would cross the opposite side of its book (InvalidModification). An order restored at a price no
    // order can rest at (0) stays out of the book until a new price is given; without one only its quantity changes.
    // An entry restored without an instrument has no book: modify changes its index entry (price, quantity) only.
    std::optional<MatchingError> modify(uint64_t order_id, std::optional<double> new_price,
                                        std::optional<double> new_quantity);
    bool contains(uint64_t order_id) const { return locations_.count(order_id) != 0; }
    std::optional<OrderLocation> location(uint64_t order_id) const;
    // Open quantity of the level at exactly `price` on that side (bids for Buy, asks for Sell), 0.0 when none.
    double volume_at_price(kelvo_core::Side side, double price) const;

    // A new engine holding the entries' open orders: each entry with a finite, positive open quantity is indexed
    // (a later entry with the same id replaces an earlier one). With an instrument, an entry whose price is positive
    // and does not cross the entries already resting also rests as a GTC limit order for that instrument with its
    // quantity and filled quantity (restoring never trades); without one, the books stay empty. Counters start at 0.
    static L2MatchingEngine from_entries(std::vector<OrderBookEntry> entries,
                                         const std::optional<kelvo_core::Instrument>& instrument) {
        return *from_entries(std::move(entries), instrument, nullptr);
    }
    // The same engine, or nothing when `stop` ended the restore first.
    static std::optional<L2MatchingEngine> from_entries(std::vector<OrderBookEntry> entries,
                                                        const std::optional<kelvo_core::Instrument>& instrument,
                                                        kelvo_core::StopCheck stop);
    // The indexed orders in id order, with the quantities of the resting orders; an indexed order that has left the
    // book through fills reports its quantity as filled. Each order costs the same however crowded its level.
    std::vector<OrderBookEntry> export_entries() const { return *export_entries(nullptr); }
    // The same list, or nothing when `stop` ended the export first.
    std::optional<std::vector<OrderBookEntry>> export_entries(kelvo_core::StopCheck stop) const;

    std::optional<kelvo_core::Price> best_bid() const { return inner.best_bid(); }
    std::optional<kelvo_core::Price> best_ask() const { return inner.best_ask(); }
    std::optional<double> spread() const { return inner.spread(); }
    BookDepth depth(std::size_t levels) const { return inner.depth(levels); }
    uint64_t active_order_count() const { return inner.active_order_count(); }
    // A copy of the counters.
    MatchingStats stats_snapshot() const { return stats; }

    // The books and the counters; an owner that submits through `inner` directly records with `stats.record`.
    L1MatchingEngine inner;
    MatchingStats stats;

private:
    struct Indexed {
        OrderLocation location;
        std::optional<kelvo_core::Instrument> instrument;  // absent: restored into the index only, never in a book
        double quantity = 0.0;  // total quantity when indexed or last modified
        double filled = 0.0;    // filled quantity when indexed
        bool rested = false;    // whether an order was put in the book for it
    };

    // The resting order with that id in the book of its instrument (null when it is not in that book or has none):
    // the first queued order with the id at the level where the book's index places it, searched from the level's
    // front. An export finds the same orders in bulk (RestingLookup in l2.cpp).
    const RestingOrder* find_resting(const Indexed& entry, uint64_t order_id) const;

    std::unordered_map<uint64_t, Indexed> locations_;  // O(1) expected lookups; export sorts by id
};

}  // namespace kelvo_backtest::l2
