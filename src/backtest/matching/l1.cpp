#include "backtest/matching/l1.hpp"

#include <cmath>
#include <cstdlib>
#include <new>

namespace kelvo_backtest {

using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::OrderStatus;
using kelvo_core::Price;
using kelvo_core::Quantity;
using kelvo_core::Side;
using kelvo_core::TimeInForce;
using kelvo_core::finite_or_zero;

namespace {

// Fill tolerance: a fill completes an order within 2^-52.
constexpr double kEps = kelvo_core::kFillEpsilon;


// A status change of an order the engine owns: nothing reads its update time, so none is stamped (a clock read).
void move_to(Order& order, OrderStatus next) {
    if (kelvo_core::transition_allowed(order.status, next)) order.status = next;
}

// The answer to a refused order, written into `out` (its fill buffer kept).
void refuse_into(Order& order, SubmitResult& out) {
    if (order.status == OrderStatus::Created || order.status == OrderStatus::Pending)
        move_to(order, OrderStatus::Rejected);
    out.fills.clear();
    out.is_filled = false;
    out.is_partially_filled = false;
    out.remaining_quantity = order.quantity;
}

}  // namespace

// ---- RestingOrder ----

Order RestingOrder::to_order(const Instrument& instrument) const {
    Order o;
    o.id = id;
    o.instrument = instrument;
    o.side = side;
    o.order_type = kelvo_core::OrderType::limit(order_type.price);
    o.quantity = quantity;
    o.filled_quantity = filled_quantity;
    o.time_in_force = time_in_force;
    o.status = status;
    o.created_at_ns = created_at_ns;
    return o;
}

// ---- OrderQueue ----

uint32_t OrderQueue::push_back(const RestingOrder& order) {
    OrderSlab& slab = *slab_;
    uint32_t slot;
    slab.take(order, slot);
    if (used_ == 0)
        head_ = slot;
    else
        slab[tail_].next = slot;
    tail_ = slot;
    ++used_;
    return slot;
}

void OrderQueue::pop_front() {
    OrderSlab& slab = *slab_;
    do {
        const uint32_t slot = head_;
        RestingOrder& o = slab[slot];
        if (o.buried) --dead_;
        head_ = o.next;
        slab.release(slot);
        --used_;
    } while (used_ && slab[head_].buried);
    if (used_ == 0) head_ = tail_ = kNone;
}

uint32_t OrderQueue::at(size_t i) const {
    uint32_t slot = head_;
    for (;;) {
        const RestingOrder& o = (*slab_)[slot];
        if (!o.buried && i-- == 0) return slot;
        slot = o.next;
    }
}

bool OrderQueue::cancel_at(uint64_t slot, uint64_t id) {
    if (used_ == 0 || !slab_->valid(slot)) return false;
    RestingOrder& o = (*slab_)[(uint32_t)slot];
    // A released slot reads as buried; a slot taken again holds another id (ids do not repeat, see above).
    if (o.buried || o.id != id) return false;
    o.cancel();
    if (slot == head_) {
        pop_front();
    } else {
        o.buried = true;
        ++dead_;
    }
    return true;
}

bool OrderQueue::cancel_first(uint64_t id) {
    uint32_t slot = head_;
    for (uint32_t i = 0; i < used_; ++i) {
        RestingOrder& o = (*slab_)[slot];
        if (!o.buried && o.id == id) return cancel_at(slot, id);
        slot = o.next;
    }
    return false;
}

void OrderQueue::release() {
    uint32_t slot = head_;
    for (uint32_t i = 0; i < used_; ++i) {
        const uint32_t next = (*slab_)[slot].next;
        slab_->release(slot);
        slot = next;
    }
    reset();
}

// ---- L1Book ----

void L1Book::insert_passive(Order&& order) {
    std::optional<double> limit = order.limit_price();
    if (!limit) return;
    insert_passive(RestingOrder::of(order, *limit));
}

void L1Book::insert_passive(const RestingOrder& rest) {
    const double price = rest.order_type.price.value;
    // A NaN price would compare equal to every level and corrupt the ordered map: such an order is dropped.
    if (!kelvo_core::is_orderable(Price{price})) return;
    const uint64_t seq =
        rest.side == Side::Buy ? level(bids, price).push_back(rest) : level(asks, price).push_back(rest);
    if (!index.insert_or_assign(rest.id, Placement{rest.side, price, seq})) ids_reused = true;
}

void L1Book::clear() {
    ids_reused = false;
    index.clear();
    retire(bids);
    retire(asks);
    slab.clear();
}

// ---- L1MatchingEngine ----

L1MatchingEngine::L1MatchingEngine(L1MatchingEngine&& o) noexcept
    : books_(std::move(o.books_)),
      by_instrument_(std::move(o.by_instrument_)),
      last_book_(std::exchange(o.last_book_, SIZE_MAX)),
      fill_counter_(o.fill_counter_.load(std::memory_order_relaxed)) {}

L1MatchingEngine& L1MatchingEngine::operator=(L1MatchingEngine&& o) noexcept {
    books_ = std::move(o.books_);
    by_instrument_ = std::move(o.by_instrument_);
    last_book_ = std::exchange(o.last_book_, SIZE_MAX);
    fill_counter_.store(o.fill_counter_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

const L1Book* L1MatchingEngine::find_book(const Instrument& instrument) const {
    auto it = by_instrument_.find(instrument);
    return it == by_instrument_.end() ? nullptr : books_[it->second].get();
}

L1Book* L1MatchingEngine::find_book_mut(const Instrument& instrument) {
    auto it = by_instrument_.find(instrument);
    return it == by_instrument_.end() ? nullptr : books_[it->second].get();
}

L1Book& L1MatchingEngine::book_for(const Instrument& instrument) {
    // Most calls repeat the previous instrument: one equality test instead of a hash lookup.
    if (last_book_ < books_.size() && books_[last_book_]->instrument == instrument) return *books_[last_book_];
    auto [it, inserted] = by_instrument_.try_emplace(instrument, books_.size());
    if (inserted) books_.push_back(std::make_unique<L1Book>(instrument));
    last_book_ = it->second;
    return *books_[it->second];
}

template <class Levels>
void L1MatchingEngine::walk(L1Book& book, Levels& levels, RestingOrder& taker, std::optional<double> limit,
                            SubmitResult& result) {
    const bool buy = taker.side == Side::Buy;
    auto level = levels.begin();
    while (level != levels.end()) {
        const double price = level->first;
        if (limit && (buy ? price > *limit : price < *limit)) break;
        OrderQueue& queue = level->second;
        bool done = false;
        while (!queue.empty()) {
            // Rounding can leave an open quantity an ulp below zero; it never becomes a fill of negative size.
            if (taker.open_quantity() <= 0.0) { done = true; break; }
            RestingOrder& maker = queue.front();
            const double maker_open = maker.open_quantity();
            if (!maker.is_active() || maker_open <= 0.0) {
                queue.pop_front();  // a maker filled by an earlier walk: dropped now that it is met
                continue;
            }
            const double f = std::min(maker_open, taker.open_quantity());
            // A fresh answer gets room for a few fills at once rather than growing from one.
            if (result.fills.capacity() == 0) result.fills.reserve(4);
            MatchFill& fill = result.fills.emplace_back();
            // One writer (the books themselves take no lock): a plain increment, without a locked instruction.
            fill.fill_id = fill_counter_.load(std::memory_order_relaxed);
            fill_counter_.store(fill.fill_id + 1, std::memory_order_relaxed);
            fill.taker_order_id = taker.id;
            fill.maker_order_id = maker.id;
            fill.price = Price{price};
            fill.quantity = f;
            fill.timestamp_ns = taker.created_at_ns;
            fill.taker_side = taker.side;
            taker.filled_quantity = finite_or_zero(taker.filled_quantity + f);
            (void)maker.apply_fill(f);
            // A buy taker stops once its remainder is within the fill tolerance; a sell taker goes on while any
            // remainder is left, so it may take one more fill of a rounding step's size from the next maker.
            const double left = taker.open_quantity();
            if (left <= 0.0 || (buy && std::fabs(left) < kEps)) { done = true; break; }
        }
        if (done) break;  // the taker is done inside this level, which keeps its (possibly filled) front maker
        book.drop_first(levels);  // emptied: the next level is the first now
        level = levels.begin();
    }
}

void L1MatchingEngine::match(L1Book& book, RestingOrder& order, std::optional<double> limit, SubmitResult& result) {
    const bool buy = order.side == Side::Buy;
    if (order.time_in_force == TimeInForce::FOK) {
        const double needed = order.open_quantity();
        double sum = 0.0;
        bool enough = false;
        auto visit = [&](auto& levels) {
            for (auto& [price, queue] : levels) {
                if (limit && (buy ? price > *limit : price < *limit)) break;
                queue.for_each([&](const RestingOrder& o) {
                    if (o.is_active()) sum += o.open_quantity();
                });
                if (sum >= needed) { enough = true; break; }
            }
        };
        if (buy) visit(book.asks); else visit(book.bids);
        if (!enough) {  // refused: nothing executed
            result.remaining_quantity = order.quantity;
            return;
        }
    }

    if (buy)
        walk(book, book.asks, order, limit, result);
    else
        walk(book, book.bids, order, limit, result);

    const double r = order.open_quantity();
    if (r < kEps) {  // within the tolerance, or overfilled by a rounding step: complete
        result.is_filled = true;
        result.remaining_quantity = 0.0;
        return;
    }
    // An IOC remainder is cancelled (dropped); a limit order's remainder rests; a market remainder is dropped.
    if (order.time_in_force != TimeInForce::IOC && order.is_active() && limit) book.insert_passive(order);
    result.is_partially_filled = !result.fills.empty();
    result.remaining_quantity = r;
}

SubmitResult L1MatchingEngine::submit(Order order) {
    SubmitResult result;
    submit_into(std::move(order), result);
    return result;
}

void L1MatchingEngine::submit_into(Order order, SubmitResult& out) {
    const bool market = order.order_type.is_market();
    if (!market && !order.order_type.is_limit()) return refuse_into(order, out);  // stop, stop-limit, iceberg
    submit(order.instrument, nullptr, RestingOrder::of(order, market ? 0.0 : order.order_type.price.value), market, out);
}

L1Book* L1MatchingEngine::submit(const Instrument& instrument, L1Book* book, RestingOrder taker, bool market,
                                 SubmitResult& out) {
    out.fills.clear();
    out.is_filled = false;
    out.is_partially_filled = false;
    out.remaining_quantity = taker.quantity;  // the answer to a refused order
    const double q = taker.quantity;
    // Validation by plain float comparisons, plus three guards: a NaN limit would corrupt the price ordering of a
    // book, a quantity that is not finite has no open quantity to match (it would be reported filled without a
    // fill), and an instrument that equals nothing could never find its book again.
    std::optional<double> limit;
    if (!market) {
        limit = taker.order_type.price.value;
        if (*limit <= 0.0 || !kelvo_core::is_orderable(Price{*limit})) return nullptr;
    }
    if (q <= 0.0 || !std::isfinite(q) || !instrument.is_keyable()) return nullptr;
    if (kelvo_core::transition_allowed(taker.status, OrderStatus::Pending)) taker.status = OrderStatus::Pending;
    if (!book) book = &book_for(instrument);
    out.remaining_quantity = 0.0;
    match(*book, taker, limit, out);
    return book;
}

bool L1MatchingEngine::cancel(uint64_t order_id) {
    for (auto& book : books_) {
        Placement at{};
        if (!book->index.take(order_id, at)) continue;
        auto remove = [&](auto& levels) {
            auto level = levels.find(at.price);
            if (level == levels.end()) return false;
            OrderQueue& queue = level->second;
            // The placement's sequence number finds the order directly. Once an id was placed twice while indexed,
            // the earliest queued order with that id is the one taken, as a search from the front finds it.
            const bool found = book->ids_reused ? queue.cancel_first(order_id)
                                                : (queue.cancel_at(at.seq, order_id) || queue.cancel_first(order_id));
            if (found && queue.empty()) book->drop(levels, level, std::next(level));
            return found;
        };
        return at.side == Side::Buy ? remove(book->bids) : remove(book->asks);
    }
    return false;
}

std::optional<Price> L1MatchingEngine::best_bid() const {
    for (const auto& book : books_)
        if (!book->bids.empty()) return Price{book->bids.begin()->first};
    return std::nullopt;
}

std::optional<Price> L1MatchingEngine::best_ask() const {
    for (const auto& book : books_)
        if (!book->asks.empty()) return Price{book->asks.begin()->first};
    return std::nullopt;
}

std::optional<double> L1MatchingEngine::spread() const {
    auto bid = best_bid();
    auto ask = best_ask();
    if (!bid || !ask) return std::nullopt;
    return ask->value - bid->value;
}

BookDepth L1MatchingEngine::depth(size_t levels) const {
    BookDepth out;
    if (levels == 0) return out;
    auto rows = [levels](const auto& side, std::vector<DepthLevel>& into) {
        size_t n = 0;
        for (const auto& [price, queue] : side) {
            if (n++ == levels) break;
            double qty = 0.0;
            uint64_t count = 0;
            queue.for_each([&](const RestingOrder& o) {
                if (!o.is_active()) return;
                qty += o.open_quantity();
                ++count;
            });
            into.push_back(DepthLevel{Price{price}, finite_or_zero(qty), count});
        }
    };
    for (const auto& book : books_) {
        rows(book->bids, out.bids);
        rows(book->asks, out.asks);
    }
    return out;
}

uint64_t L1MatchingEngine::active_order_count() const {
    uint64_t n = 0;
    for (const auto& book : books_) n += book->index.size();
    return n;
}

void L1MatchingEngine::clear_book() {
    for (auto& book : books_) book->clear();
}

void L1MatchingEngine::clear_book_for(const Instrument& instrument) {
    // A bar-driven run clears the book it seeded the bar before, usually the one the previous call used.
    L1Book* book = last_book_ < books_.size() && books_[last_book_]->instrument == instrument
                       ? books_[last_book_].get()
                       : find_book_mut(instrument);
    if (book) book->clear();
}

uint64_t L1MatchingEngine::seed_liquidity(double mid_price, double half_spread, uint64_t depth_levels,
                                          double size_per_level, Instrument instrument, uint64_t next_id) {
    if (mid_price <= 0.0 || half_spread <= 0.0 || depth_levels == 0 || size_per_level <= 0.0) return next_id;
    // An instrument that equals nothing would get a book that no later call can reach.
    if (!instrument.is_keyable()) return next_id;
    L1Book& book = book_for(instrument);
    // The whole ladder is made at one instant (one clock read), straight into the book's compact records: a
    // pending GTC limit order per rung, nothing filled.
    RestingOrder rung;
    rung.quantity = finite_or_zero(size_per_level);
    rung.created_at_ns = kelvo_core::now_ns();
    rung.time_in_force = TimeInForce::GTC;
    rung.status = OrderStatus::Pending;
    auto positive_finite = [](double p) { return std::isfinite(p) && p > 0.0 ? p : 0.0; };
    rung.id = next_id;
    rung.side = Side::Sell;
    rung.id = book.rest_ladder(book.asks, rung, depth_levels, [&](uint64_t k, double& at) {
        const double price = mid_price + half_spread * (double)k;
        if (price <= 0.0) return 0;
        at = positive_finite(price);
        return 1;
    });
    rung.side = Side::Buy;
    next_id = book.rest_ladder(book.bids, rung, depth_levels, [&](uint64_t k, double& at) {
        const double price = mid_price - half_spread * (double)k;
        if (price <= 0.0) return -1;
        at = positive_finite(price);
        return 1;
    });
    return next_id;
}

}  // namespace kelvo_backtest
