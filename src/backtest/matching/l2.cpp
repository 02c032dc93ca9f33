#include "backtest/matching/l2.hpp"

#include "backtest/matching/book_view.hpp"
#include "core/text/float_text.hpp"
#include "core/types/num.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace kelvo_backtest::l2 {
namespace {

using kelvo_core::Order;
using kelvo_core::Side;

// The level at `price` on one side of a book, or null.
template <class Levels>
const OrderQueue* level_at(const Levels& levels, double price) {
    auto it = levels.find(price);
    return it == levels.end() ? nullptr : &it->second;
}

const OrderQueue* level_of(const L1Book& book, Side side, double price) {
    return side == Side::Buy ? level_at(book.bids, price) : level_at(book.asks, price);
}

bool usable_price(double p) { return p > 0.0 && std::isfinite(p); }

// Finds the resting orders of a whole export, each as `L2MatchingEngine::find_resting` finds it: the first queued
// order with its id at the level where its book's index places it. That search starts at the front of the level, so
// on crowded levels an export cost the level's length per order; here an order costs the same however many orders
// share its level (bench/impact_l2.py, l2_export_100k_*_per_level):
// - while no id was placed twice in its book, the slot the index keeps for the order holds it when the slot is in use
//   with that id, and no other order of the level carries the id (every placement rewrites the id's index entry, and
//   a slot is handed out again only once its order has left its queue: L1MatchingEngine::cancel relies on the same);
// - otherwise, and when the slot no longer holds the order, a map of the level's first order per id answers, made in
//   one sweep of the level the first time it is asked.
// The sweeps' orders count as steps of the export's stop check.
class RestingLookup {
public:
    RestingLookup(const L1MatchingEngine& engine, kelvo_core::StopCheck stop) : engine_(engine), stop_(stop) {}

    // One step of the stop check: true when the export ends now (and from then on).
    bool stop_now() {
        if (!stopped_ && kelvo_core::stop_requested(stop_, step_++)) stopped_ = true;
        return stopped_;
    }
    // Whether the stop check ended the export (inside a sweep, too).
    bool stopped() const { return stopped_; }

    // The resting order with that id in the book of `instrument`, or null (also when a sweep was stopped).
    const RestingOrder* find(const std::optional<kelvo_core::Instrument>& instrument, uint64_t order_id) {
        if (!instrument) return nullptr;
        const L1Book* book = engine_.find_book(*instrument);
        if (!book) return nullptr;
        const auto placed = book->index.find(order_id);
        if (!placed) return nullptr;
        const OrderQueue* queue = level_of(*book, placed->side, placed->price);
        if (!queue) return nullptr;
        if (!book->ids_reused && book->slab.valid(placed->seq)) {
            const RestingOrder& o = book->slab[static_cast<uint32_t>(placed->seq)];
            if (!o.buried && o.id == order_id) return &o;
        }
        auto [at, fresh] = swept_.try_emplace(queue);
        FirstById& first = at->second;
        if (fresh) {
            first.reserve(queue->size());
            queue->for_each([&](const RestingOrder& o) {
                if (!stop_now()) first.try_emplace(o.id, &o);  // an earlier order with the id stays
            });
            if (stopped_) return nullptr;
        }
        auto found = first.find(order_id);
        return found == first.end() ? nullptr : found->second;
    }

private:
    using FirstById = std::unordered_map<uint64_t, const RestingOrder*>;

    const L1MatchingEngine& engine_;
    kelvo_core::StopCheck stop_;
    uint64_t step_ = 0;
    bool stopped_ = false;
    std::unordered_map<const OrderQueue*, FirstById> swept_;
};

}  // namespace

void MatchingStats::record(const SubmitResult& result) {
    total_fills += result.fills.size();
    matched_orders += result.fills.size();
    for (const MatchFill& f : result.fills) {
        // Unsigned sums wrap on overflow; each term saturates.
        total_volume += kelvo_core::saturating_u64(f.quantity * 1'000'000.0);
        total_turnover += kelvo_core::saturating_u64((f.quantity * f.price.value) * 1'000'000.0);
    }
}

SubmitResult L2MatchingEngine::submit(Order order) {
    SubmitResult result = inner.submit(std::move(order));
    stats.record(result);
    return result;
}

bool L2MatchingEngine::cancel(uint64_t order_id) {
    bool cancelled = inner.cancel(order_id);
    if (cancelled) locations_.erase(order_id);
    return cancelled;
}

std::optional<OrderLocation> L2MatchingEngine::location(uint64_t order_id) const {
    auto it = locations_.find(order_id);
    if (it == locations_.end()) return std::nullopt;
    return it->second.location;
}

const RestingOrder* L2MatchingEngine::find_resting(const Indexed& entry, uint64_t order_id) const {
    if (!entry.instrument) return nullptr;
    const L1Book* book = inner.find_book(*entry.instrument);
    if (!book) return nullptr;
    const auto placed = book->index.find(order_id);
    if (!placed) return nullptr;
    const OrderQueue* queue = level_of(*book, placed->side, placed->price);
    if (!queue) return nullptr;
    const RestingOrder* found = nullptr;
    queue->for_each([&](const RestingOrder& o) {
        if (!found && o.id == order_id) found = &o;
    });
    return found;
}

std::optional<MatchingError> L2MatchingEngine::modify(uint64_t order_id, std::optional<double> new_price,
                                                      std::optional<double> new_quantity) {
    auto it = locations_.find(order_id);
    if (it == locations_.end()) return MatchingError(MatchingError::OrderNotFound{order_id});
    if (new_price && !usable_price(*new_price))
        return MatchingError(MatchingError::InvalidPrice{kelvo_core::Price(*new_price)});
    if (new_quantity && !(*new_quantity > 0.0 && std::isfinite(*new_quantity)))
        return MatchingError(MatchingError::InvalidQuantity{*new_quantity});

    Indexed& entry = it->second;
    const RestingOrder* live = find_resting(entry, order_id);
    Order moved;
    if (live) {
        if (!book_view::is_active(live->status)) return MatchingError(MatchingError::OrderAlreadyFilled{});
        moved = live->to_order(*entry.instrument);
    } else if (entry.rested) {
        return MatchingError(MatchingError::OrderAlreadyFilled{});  // it left the book through fills
    } else {
        // Not in a book: restored without an instrument (it has no book to rest in), or at a price no order can rest
        // at. Without a new price, or without an instrument, only the index entry changes (the new price if given,
        // the new total quantity); a usable new price puts an order of a known instrument in the book now.
        if (!new_price || !entry.instrument) {
            if (new_quantity && !(*new_quantity > entry.filled))
                return MatchingError(MatchingError::InvalidModification{
                    "新数量 " + kelvo_core::text::display(*new_quantity) + " 不大于已成交数量 " +
                    kelvo_core::text::display(entry.filled)});
            entry.location = OrderLocation{entry.location.side, new_price.value_or(entry.location.price), 0};
            if (new_quantity) entry.quantity = *new_quantity;
            return std::nullopt;
        }
        moved = Order::for_instrument(order_id, *entry.instrument, entry.location.side,
                                      kelvo_core::OrderType::limit(kelvo_core::Price(*new_price)), entry.quantity,
                                      kelvo_core::TimeInForce::GTC);
        moved.transition_to(kelvo_core::OrderStatus::Pending);
        if (entry.filled > 0.0) moved.transition_to(kelvo_core::OrderStatus::PartiallyFilled);
        moved.filled_quantity = entry.filled;
    }
    const double price = new_price.value_or(moved.order_type.price.value);
    if (new_quantity) {
        if (!(*new_quantity > moved.filled_quantity))
            return MatchingError(MatchingError::InvalidModification{
                "新数量 " + kelvo_core::text::display(*new_quantity) + " 不大于已成交数量 " +
                kelvo_core::text::display(moved.filled_quantity)});
        moved.quantity = *new_quantity;
    }
    // A modified order rests; it never trades on the way back in.
    const L1Book* book = inner.find_book(*entry.instrument);
    bool crosses = book && (moved.side == Side::Buy ? (!book->asks.empty() && book->asks.begin()->first <= price)
                                                    : (!book->bids.empty() && book->bids.begin()->first >= price));
    if (crosses)
        return MatchingError(MatchingError::InvalidModification{
            "新价格 " + kelvo_core::text::display(price) + " 会与对手盘成交"});

    moved.order_type = kelvo_core::OrderType::limit(kelvo_core::Price(price));
    // The fill-or-kill check belongs to the first entry only; the resting remainder behaves as GTC.
    if (moved.time_in_force == kelvo_core::TimeInForce::FOK || moved.time_in_force == kelvo_core::TimeInForce::IOC)
        moved.time_in_force = kelvo_core::TimeInForce::GTC;
    const double quantity = moved.quantity;
    if (live) inner.cancel(order_id);
    stats.record(inner.submit(std::move(moved)));  // rests at the back of its (new) level: no fills
    entry.location = OrderLocation{entry.location.side, price, 0};
    entry.quantity = quantity;
    entry.rested = true;
    return std::nullopt;
}

double L2MatchingEngine::volume_at_price(Side side, double price) const {
    if (price < 0.0 || !std::isfinite(price)) price = 0.0;
    // The first book (in the engine's book order) with a level at exactly that price answers.
    for (const auto& book : inner.books()) {
        if (const OrderQueue* queue = level_of(*book, side, price)) return book_view::level_quantity(*queue);
    }
    return 0.0;
}

std::optional<L2MatchingEngine> L2MatchingEngine::from_entries(std::vector<OrderBookEntry> entries,
                                                               const std::optional<kelvo_core::Instrument>& instrument,
                                                               kelvo_core::StopCheck stop) {
    L2MatchingEngine engine;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (kelvo_core::stop_requested(stop, k)) return std::nullopt;
        const OrderBookEntry& e = entries[k];
        double open = e.quantity - e.filled_quantity;
        if (!(open > 0.0 && std::isfinite(open))) continue;
        auto [it, fresh] = engine.locations_.try_emplace(e.order_id);
        if (!fresh) engine.inner.cancel(e.order_id);  // a later entry replaces the earlier order
        it->second = Indexed{OrderLocation{e.side, e.price, 0}, instrument, e.quantity, e.filled_quantity, false};
        if (!instrument) continue;             // index only: there is no book these orders could trade in
        if (!usable_price(e.price)) continue;  // indexed, but no order can rest at a non-positive price
        // Restoring never trades: an entry that would cross the orders restored before it stays out of the book
        // (indexed, like an entry without a usable price) until `modify` gives it a price that rests.
        const L1Book* book = engine.inner.find_book(*instrument);
        if (book && (e.side == Side::Buy ? (!book->asks.empty() && book->asks.begin()->first <= e.price)
                                         : (!book->bids.empty() && book->bids.begin()->first >= e.price)))
            continue;
        Order order = Order::for_instrument(e.order_id, *instrument, e.side,
                                            kelvo_core::OrderType::limit(kelvo_core::Price(e.price)), e.quantity,
                                            kelvo_core::TimeInForce::GTC);
        order.transition_to(kelvo_core::OrderStatus::Pending);
        if (e.filled_quantity > 0.0) order.transition_to(kelvo_core::OrderStatus::PartiallyFilled);
        order.filled_quantity = e.filled_quantity;
        engine.inner.submit(std::move(order));
        it->second.rested = true;
    }
    return engine;
}

std::optional<std::vector<OrderBookEntry>> L2MatchingEngine::export_entries(kelvo_core::StopCheck stop) const {
    std::vector<std::pair<uint64_t, const Indexed*>> indexed;
    indexed.reserve(locations_.size());
    for (const auto& [id, entry] : locations_) indexed.emplace_back(id, &entry);
    std::sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    RestingLookup lookup(inner, stop);
    std::vector<OrderBookEntry> out;
    out.reserve(indexed.size());
    for (const auto& [id, entry] : indexed) {
        if (lookup.stop_now()) return std::nullopt;
        OrderBookEntry row{id, entry->location.side, entry->location.price, entry->quantity, entry->filled};
        const RestingOrder* live = lookup.find(entry->instrument, id);
        if (lookup.stopped()) return std::nullopt;
        if (live) {
            row.quantity = live->quantity;
            row.filled_quantity = live->filled_quantity;
        } else if (entry->rested) {
            row.filled_quantity = entry->quantity;  // it rested and has left the book through fills
        }
        out.push_back(row);
    }
    return out;
}

}  // namespace kelvo_backtest::l2
