// The level-1 matcher: one price-time priority book per instrument, market and limit orders, fills at the resting
// order's price, and a seeded ladder of synthetic liquidity for bar-driven backtests.
// A maker that a walk fills completely is not searched out: it stays at the front of its queue (and in the order
// index, and in the level's existence) until a later walk or a cancel reaches it.
#pragma once

#include "backtest/matching/matching_engine.hpp"
#include "backtest/matching/order_index.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo_backtest {

// A resting order as its book keeps it (48 bytes): the instrument is the book's and the limit price the level's.
// Fills and status changes follow the order's own rules (kelvo_core::fill_step, transition_allowed); the book keeps
// no update time stamp.
struct RestingOrder {
    struct Type {
        kelvo_core::Price price;  // the limit, which is also the level's price
    };

    uint64_t id = 0;
    kelvo_core::Quantity quantity = 0.0;
    kelvo_core::Quantity filled_quantity = 0.0;
    kelvo_core::Timestamp created_at_ns = 0;
    Type order_type;
    kelvo_core::Side side = kelvo_core::Side::Buy;
    kelvo_core::TimeInForce time_in_force = kelvo_core::TimeInForce::GTC;
    kelvo_core::OrderStatus status = kelvo_core::OrderStatus::Created;
    bool buried = false;  // a tombstone (a cancelled order still linked in its queue) or a free slot
    uint32_t next = 0;    // the book's storage: the next slot of the same queue, or of the free list

    static RestingOrder of(const kelvo_core::Order& o, double price) {
        RestingOrder r;
        r.id = o.id;
        r.quantity = o.quantity;
        r.filled_quantity = o.filled_quantity;
        r.created_at_ns = o.created_at_ns;
        r.order_type.price = kelvo_core::Price{price};
        r.side = o.side;
        r.time_in_force = o.time_in_force;
        r.status = o.status;
        return r;
    }
    // The full order again, a limit order on `instrument` (without an update time).
    kelvo_core::Order to_order(const kelvo_core::Instrument& instrument) const;

    bool is_active() const { return kelvo_core::is_active(status); }
    kelvo_core::Quantity open_quantity() const { return kelvo_core::finite_or_zero(quantity - filled_quantity); }
    std::optional<kelvo_core::OrderError> apply_fill(kelvo_core::Quantity q) {
        kelvo_core::FillStep step = kelvo_core::fill_step(quantity, filled_quantity, status, q);
        if (step.error) return step.error;
        filled_quantity = step.filled;
        status = step.status;
        return std::nullopt;
    }
    void cancel() {
        if (is_active() && kelvo_core::transition_allowed(status, kelvo_core::OrderStatus::Cancelled))
            status = kelvo_core::OrderStatus::Cancelled;
    }
};

// The storage of one book's resting orders: slots in fixed-size chunks (a slot never moves), handed out from a free
// list of released slots first, else in order. Orders arriving one after another land side by side, whatever their
// levels: writing a new order touches memory the previous one warmed, where a buffer per level would touch a
// different cold line for each level.
class OrderSlab {
public:
    static constexpr uint32_t kNone = ~uint32_t{0};

    RestingOrder& operator[](uint32_t slot) { return chunks_[slot >> kShift][slot & kMask]; }
    const RestingOrder& operator[](uint32_t slot) const { return chunks_[slot >> kShift][slot & kMask]; }

    // A slot holding `order`, not buried and linked to nothing; its number goes to `slot`.
    RestingOrder& take(const RestingOrder& order, uint32_t& slot) {
        RestingOrder* at;
        if (free_ != kNone) {
            slot = free_;
            at = &(*this)[slot];
            free_ = at->next;
        } else {
            if ((fresh_ & kMask) == 0 && (fresh_ >> kShift) == chunks_.size())
                chunks_.push_back(std::make_unique<RestingOrder[]>(kChunk));
            slot = fresh_++;
            at = &(*this)[slot];
        }
        *at = order;
        at->buried = false;
        at->next = kNone;
        return *at;
    }
    // Gives `slot` back; it reads as buried until taken again.
    void release(uint32_t slot) {
        RestingOrder& o = (*this)[slot];
        o.buried = true;
        o.next = free_;
        free_ = slot;
    }
    // Every slot free again (the chunks are kept).
    void clear() {
        fresh_ = 0;
        free_ = kNone;
    }
    // Whether `slot` was ever handed out (a slot past that holds nothing).
    bool valid(uint64_t slot) const { return slot < fresh_; }

private:
    static constexpr uint32_t kShift = 10;
    static constexpr uint32_t kChunk = uint32_t{1} << kShift;  // 48 KiB of orders
    static constexpr uint32_t kMask = kChunk - 1;

    std::vector<std::unique_ptr<RestingOrder[]>> chunks_;
    uint32_t fresh_ = 0;     // slots [0, fresh_) were handed out at least once
    uint32_t free_ = kNone;  // the first released slot
};

// FIFO queue of one level's resting orders, linked through their slots in the book's storage: push at the back,
// take from the front in constant time. `push_back` answers the order's slot, by which `cancel_at` finds it in
// constant time. A cancelled order that is not at the front stays linked as a tombstone until the front reaches it
// (or the level goes); tombstones are never seen through `size`, `front`, `operator[]` or `for_each`, and the queue
// never begins with one.
class OrderQueue {
public:
    static constexpr uint32_t kNone = OrderSlab::kNone;

    OrderQueue() = default;
    OrderQueue(const OrderQueue&) = delete;  // levels stay where their map put them
    OrderQueue& operator=(const OrderQueue&) = delete;

    // The storage the queue links through (set by its book when it makes the level).
    void attach(OrderSlab* slab) { slab_ = slab; }

    bool empty() const { return used_ == dead_; }
    // Orders in the queue (tombstones not counted).
    size_t size() const { return used_ - dead_; }
    RestingOrder& front() { return (*slab_)[head_]; }
    const RestingOrder& front() const { return (*slab_)[head_]; }
    // The i-th order from the front (walks the links: for inspection, not for hot paths).
    const RestingOrder& operator[](size_t i) const { return (*slab_)[at(i)]; }
    RestingOrder& operator[](size_t i) { return (*slab_)[at(i)]; }

    // Calls fn(order) for each order from the front, skipping tombstones.
    template <class Fn>
    void for_each(Fn&& fn) const {
        uint32_t slot = head_;
        for (uint32_t i = 0; i < used_; ++i) {
            const RestingOrder& o = (*slab_)[slot];
            if (!o.buried) fn(o);
            slot = o.next;
        }
    }

    // Appends `order`; returns its slot.
    uint32_t push_back(const RestingOrder& order);
    // Removes the front order (and the tombstones behind it).
    void pop_front();
    // Cancels the order in `slot` when it is still queued and carries `id`; false otherwise. Ids must not repeat
    // among the book's queued orders (else `cancel_first`).
    bool cancel_at(uint64_t slot, uint64_t id);
    // Cancels the first queued order that carries `id`; false when none does.
    bool cancel_first(uint64_t id);
    // Gives every slot back to the storage: the level is going.
    void release();
    // Empty again without giving slots back (the storage itself was cleared).
    void reset() { head_ = tail_ = kNone, used_ = dead_ = 0; }
    // Starts over in `slab` (whose slots the queue no longer holds) with `order` alone; returns its slot.
    uint32_t restart(OrderSlab* slab, const RestingOrder& order) {
        slab_ = slab;
        slab->take(order, head_);
        tail_ = head_;
        used_ = 1;
        dead_ = 0;
        return head_;
    }

private:
    uint32_t at(size_t i) const;

    OrderSlab* slab_ = nullptr;
    uint32_t head_ = kNone;
    uint32_t tail_ = kNone;
    uint32_t used_ = 0;  // linked slots, tombstones included
    uint32_t dead_ = 0;  // tombstones among them
};

// A level's price as a book's level maps key it: reads as the plain price. Only its book rewrites one in place, and
// only while laying a ladder over a whole side of levels the book kept from its last clear (`rest_ladder`), where
// every price is rewritten in the side's own order and no lookup runs until the side is ordered again.
struct LevelPrice {
    mutable double value;
    LevelPrice(double v) : value(v) {}  // implicit: a price is looked up as a key
    operator double() const { return value; }
};

// The storage of one side's level nodes: nodes of one size in fixed-size chunks, handed out from a list of released
// nodes first, else in order; a released node is kept for a later level, and the chunks go with the book (as its
// order slots do). A walk through a deep ladder drops a level for each fill: its node goes on the list in a few
// instructions instead of back to the general allocator, and levels laid one after another sit side by side.
// (bench/l1_submit.py, submit_market_take_ten_levels.)
class LevelNodeStore {
public:
    LevelNodeStore() = default;
    LevelNodeStore(const LevelNodeStore&) = delete;  // the maps point at it
    LevelNodeStore& operator=(const LevelNodeStore&) = delete;

    void* take(size_t bytes) {
        if (bytes != node_bytes_) {
            if (node_bytes_ != 0 || bytes < sizeof(Released)) return ::operator new(bytes);  // not a node
            node_bytes_ = bytes;
        }
        if (released_) return std::exchange(released_, released_->next);
        if (left_ == 0) {
            chunks_.push_back(std::make_unique<std::byte[]>(kChunkNodes * bytes));
            next_ = chunks_.back().get();
            left_ = kChunkNodes;
        }
        --left_;
        return std::exchange(next_, next_ + bytes);
    }
    void give_back(void* p, size_t bytes) {
        if (bytes != node_bytes_) return ::operator delete(p, bytes);
        released_ = ::new (p) Released{released_};
    }

private:
    struct Released {
        Released* next;
    };
    static constexpr size_t kChunkNodes = 1024;

    std::vector<std::unique_ptr<std::byte[]>> chunks_;
    Released* released_ = nullptr;
    std::byte* next_ = nullptr;
    size_t left_ = 0;        // nodes not yet handed out at `next_`
    size_t node_bytes_ = 0;  // set by the first node
};

// A level map's allocator: its nodes from a LevelNodeStore (anything else, or without a store, from the heap).
template <class T>
struct LevelAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    LevelNodeStore* store = nullptr;

    LevelAllocator() = default;
    explicit LevelAllocator(LevelNodeStore* s) : store(s) {}
    template <class U>
    LevelAllocator(const LevelAllocator<U>& o) : store(o.store) {}

    T* allocate(size_t n) {
        if (n == 1 && store) return static_cast<T*>(store->take(sizeof(T)));
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, size_t n) {
        if (n == 1 && store) return store->give_back(p, sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const LevelAllocator<U>& o) const {
        return store == o.store;
    }
};

// One instrument's book. Buy orders rest in `bids` (best = highest first), sell orders in `asks` (lowest first).
// Level prices are never NaN, so plain float ordering is a strict order here.
struct L1Book {
    using Bids = std::map<LevelPrice, OrderQueue, std::greater<double>,
                          LevelAllocator<std::pair<const LevelPrice, OrderQueue>>>;
    using Asks = std::map<LevelPrice, OrderQueue, std::less<double>,
                          LevelAllocator<std::pair<const LevelPrice, OrderQueue>>>;

private:
    LevelNodeStore bid_nodes_;  // before the maps: they give their nodes back to it as they go
    LevelNodeStore ask_nodes_;

public:
    kelvo_core::Instrument instrument;
    OrderSlab slab;    // every resting order of the book
    OrderIndex index;  // where each resting order was placed
    Bids bids{Bids::allocator_type(&bid_nodes_)};
    Asks asks{Asks::allocator_type(&ask_nodes_)};
    bool ids_reused = false;  // an id was placed again while still indexed (until the book is cleared)

    explicit L1Book(kelvo_core::Instrument inst) : instrument(std::move(inst)) {}
    L1Book(const L1Book&) = delete;  // its maps point at its node stores
    L1Book& operator=(const L1Book&) = delete;

    // Rests `order` at its limit on its own side (appended behind the orders already there) and records it in the
    // index (overwriting an entry with the same id). An order without a usable limit is dropped.
    void insert_passive(kelvo_core::Order&& order);
    // The same for an order already in its compact form (its limit in `order_type.price`).
    void insert_passive(const RestingOrder& order);
    // Empties the book. A side of no more than kKeptLevels levels keeps its nodes, whole, for the next ladder laid
    // on it (a book reseeded every bar lays the same number of levels each time).
    void clear();

    // Rests a ladder on the side of `levels`: a copy of `rung` at each price `price_at(k, price)` gives for k = 1,
    // 2, ... `count` (it answers 1 to rest one there, 0 to skip k, -1 to stop), ids counting up from `rung.id`,
    // exactly as `insert_passive` of each in turn would. Returns the id after the last one used. When the side is
    // empty, the levels kept from the last clear are laid again with the ladder's prices as long as each comes after
    // the one before, without leaving their map.
    template <class Levels, class PriceAt>
    uint64_t rest_ladder(Levels& levels, RestingOrder rung, uint64_t count, PriceAt&& price_at) {
        auto& kept = kept_of(levels);
        bool relaying = levels.empty() && !kept.empty();
        typename Levels::iterator cursor;
        if (relaying) {
            levels.swap(kept);
            finger_of(levels) = levels.end();
            cursor = levels.begin();
        }
        const auto before = levels.key_comp();
        bool laid = false;
        double last = 0.0;
        for (uint64_t k = 1; k <= count; ++k) {
            double price = 0.0;
            const int what = price_at(k, price);
            if (what < 0) break;
            if (what == 0) continue;
            rung.order_type.price = kelvo_core::Price{price};
            if (relaying) {
                if (cursor != levels.end() && price == price && (!laid || before(last, price))) {
                    cursor->first.value = price;
                    const uint64_t seq = cursor->second.restart(&slab, rung);
                    if (!index.insert_or_assign(rung.id, Placement{rung.side, price, seq})) ids_reused = true;
                    finger_of(levels) = cursor++;
                    laid = true;
                    last = price;
                    ++rung.id;
                    continue;
                }
                // More rungs than kept levels, or a price that does not move on: the levels not laid yet go (by
                // position: their old prices are out of order now), and the rest takes the ordinary way.
                forget(levels, cursor, levels.end());
                relaying = false;
            }
            insert_passive(rung);
            ++rung.id;
        }
        if (relaying) forget(levels, cursor, levels.end());
        return rung.id;
    }

    // The level at `price`, made when absent (as operator[] would).
    // Levels are removed only through `drop` and `clear`.
    template <class Levels>
    OrderQueue& level(Levels& levels, double price) {
        auto it = position(levels, price);
        auto& finger = finger_of(levels);
        if (it != levels.end() && !levels.key_comp()(price, it->first)) {
            finger = it;
            return it->second;
        }
        it = levels.try_emplace(it, price);
        it->second.attach(&slab);
        finger = it;
        return it->second;
    }
    // Removes the first (best) level, as `drop` of it alone would: a walk takes each level it empties this way.
    template <class Levels>
    void drop_first(Levels& levels) {
        auto first = levels.begin();
        first->second.release();
        finger_of(levels) = levels.end();
        levels.erase(first);
    }
    // Removes the levels [first, last), giving their slots back.
    template <class Levels>
    void drop(Levels& levels, typename Levels::iterator first, typename Levels::iterator last) {
        for (auto it = first; it != last; ++it) it->second.release();
        forget(levels, first, last);
    }

private:
    // Where `price` is or would go (the first level not before it). Orders tend to arrive at the price of the level
    // the previous one went to, or next to it: that level (the finger) and its neighbours are looked at first, a
    // step or two where a search from the root walks a path of mostly cold nodes.
    template <class Levels>
    typename Levels::iterator position(Levels& levels, double price) {
        const auto before = levels.key_comp();
        if (auto f = finger_of(levels); f != levels.end()) {
            if (!before(f->first, price)) {  // price at or before the finger
                if (!before(price, f->first) || f == levels.begin()) return f;
                auto p = std::prev(f);
                if (before(p->first, price)) return f;
                if (!before(price, p->first)) return p;
            } else if (auto n = std::next(f); n == levels.end() || !before(n->first, price)) {
                return n;
            }
        }
        return levels.lower_bound(price);
    }

    // Removes the levels without giving slots back (the storage is cleared as a whole).
    template <class Levels>
    void forget(Levels& levels, typename Levels::iterator first, typename Levels::iterator last) {
        if (first == last) return;
        finger_of(levels) = levels.end();  // it may point into the range
        levels.erase(first, last);
    }

    // Moves a side's levels, nodes and all, aside for the next ladder, when few enough and none are kept yet;
    // otherwise forgets them.
    template <class Levels>
    void retire(Levels& levels) {
        auto& kept = kept_of(levels);
        if (kept.empty() && levels.size() <= kKeptLevels) {
            kept.swap(levels);
            finger_of(levels) = levels.end();
        } else {
            forget(levels, levels.begin(), levels.end());
        }
    }

    static constexpr size_t kKeptLevels = 4096;  // per side
    Bids kept_bids_{Bids::allocator_type(&bid_nodes_)};  // levels of the last clear, their queues stale (the
    Asks kept_asks_{Asks::allocator_type(&ask_nodes_)};  // storage was cleared)
    Bids& kept_of(Bids&) { return kept_bids_; }
    Asks& kept_of(Asks&) { return kept_asks_; }

    // The level each side's last insert went to, or end() (levels are removed only through `forget`, which resets
    // it; a map's iterators stay valid through inserts).
    Bids::iterator bid_finger_ = bids.end();
    Asks::iterator ask_finger_ = asks.end();
    Bids::iterator& finger_of(Bids&) { return bid_finger_; }
    Asks::iterator& finger_of(Asks&) { return ask_finger_; }
};

class L1MatchingEngine final : public MatchingEngine {
public:
    L1MatchingEngine() = default;
    L1MatchingEngine(L1MatchingEngine&& o) noexcept;
    L1MatchingEngine& operator=(L1MatchingEngine&& o) noexcept;

    SubmitResult submit(kelvo_core::Order order) override;
    void submit_into(kelvo_core::Order order, SubmitResult& out) override;
    // The submission of an order read straight into its compact form, for callers that build no `Order` (the Python
    // binding): `taker` carries the order's fields (for a limit order, its limit in `order_type.price`), `market`
    // tells a market order from a limit order. Answers exactly as `submit` would, into `out`, whose fill buffer is
    // reused. `book` may name the book of `instrument` from an earlier call (null when not known); returns the book
    // used, null when the order was refused before one was needed.
    L1Book* submit(const kelvo_core::Instrument& instrument, L1Book* book, RestingOrder taker, bool market,
                   SubmitResult& out);
    bool cancel(uint64_t order_id) override;
    std::optional<kelvo_core::Price> best_bid() const override;
    std::optional<kelvo_core::Price> best_ask() const override;
    std::optional<double> spread() const override;
    BookDepth depth(size_t levels) const override;
    uint64_t active_order_count() const override;
    void clear_book() override;
    void clear_book_for(const kelvo_core::Instrument& instrument) override;
    uint64_t seed_liquidity(double mid_price, double half_spread, uint64_t depth_levels, double size_per_level,
                            kelvo_core::Instrument instrument, uint64_t next_id) override;

    // The next fill id, which is also the number of fills made so far.
    uint64_t fill_count() const { return fill_counter_.load(std::memory_order_relaxed); }
    // Takes `n` consecutive fill ids for executions made outside a walk (the multi-asset engine's call auction), so
    // they join the book's one gap-free sequence; returns the first.
    uint64_t take_fill_ids(uint64_t n) { return fill_counter_.fetch_add(n, std::memory_order_relaxed); }
    // Books in creation order (the order in which depth rows and best prices are taken).
    const std::vector<std::unique_ptr<L1Book>>& books() const { return books_; }
    // The book of `instrument`, or null when it has none.
    const L1Book* find_book(const kelvo_core::Instrument& instrument) const;

private:
    L1Book* find_book_mut(const kelvo_core::Instrument& instrument);
    L1Book& book_for(const kelvo_core::Instrument& instrument);
    template <class Levels>
    void walk(L1Book& book, Levels& levels, RestingOrder& taker, std::optional<double> limit, SubmitResult& result);
    // Matches a validated taker against `book` and rests what a limit order leaves.
    void match(L1Book& book, RestingOrder& taker, std::optional<double> limit, SubmitResult& result);

    std::vector<std::unique_ptr<L1Book>> books_;
    std::unordered_map<kelvo_core::Instrument, size_t, kelvo_core::InstrumentHash> by_instrument_;
    size_t last_book_ = SIZE_MAX;  // the book the previous call used (most submissions repeat the instrument)
    std::atomic<uint64_t> fill_counter_{0};
};

}  // namespace kelvo_backtest
