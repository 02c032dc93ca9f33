// The order-matcher interface of the backtest component and the records every matcher answers with.
// A matcher never fails: refusals come back as neutral answers (an empty `SubmitResult`, false, no price, empty
// depth, `next_id` unchanged). Fill ids come from one counter per level-1 engine: 0 at creation, one per fill, never
// reset, so they are unique, gap-free and increasing in execution order within that engine.
#pragma once

#include "core/order/order.hpp"
#include "core/types/instrument.hpp"
#include "core/types/price.hpp"
#include "core/types/market.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo_backtest {

// One execution between the incoming order (taker) and one resting order (maker), at the maker's level price.
struct MatchFill {
    uint64_t fill_id = 0;
    uint64_t taker_order_id = 0;
    uint64_t maker_order_id = 0;
    kelvo_core::Price price{};
    kelvo_core::Quantity quantity = 0.0;  // positive
    kelvo_core::Timestamp timestamp_ns = 0;  // ns since the epoch; the level-1 engine writes the taker's created_at_ns
    kelvo_core::Side taker_side = kelvo_core::Side::Buy;
};

// The answer to one submission. Never both flags; `is_filled` implies remaining 0; `is_partially_filled` implies at
// least one fill. No fills and both flags false means nothing executed (also how a refused order is reported).
struct SubmitResult {
    std::vector<MatchFill> fills;  // execution order: best price first, then time priority within a price
    bool is_filled = false;
    bool is_partially_filled = false;
    kelvo_core::Quantity remaining_quantity = 0.0;
};

// One row of a depth answer: a level price, the open quantity and number of its active orders.
struct DepthLevel {
    kelvo_core::Price price{};
    kelvo_core::Quantity quantity = 0.0;
    uint64_t order_count = 0;
};

// Both sides of a depth answer, each best price first.
struct BookDepth {
    std::vector<DepthLevel> bids;
    std::vector<DepthLevel> asks;
};

// Errors of the level-1 and level-2 engines (only the level-2 `modify` returns them). `display()` is the
// user-visible message.
class MatchingError {
public:
    struct OrderNotFound { uint64_t order_id; };
    struct InvalidModification { std::string reason; };
    struct OrderAlreadyFilled {};
    struct InvalidPrice { kelvo_core::Price price; };
    struct InvalidQuantity { kelvo_core::Quantity quantity; };
    struct EmptyBook { kelvo_core::Side side; };
    struct FokNotFillable { kelvo_core::Quantity required; kelvo_core::Quantity available; };
    struct UnsupportedOrderType { std::string order_type; };

    using Value = std::variant<OrderNotFound, InvalidModification, OrderAlreadyFilled, InvalidPrice, InvalidQuantity,
                               EmptyBook, FokNotFillable, UnsupportedOrderType>;

    // From one of the variant records: MatchingError(MatchingError::OrderNotFound{7}).
    template <class V>
        requires(!std::is_same_v<std::decay_t<V>, MatchingError> && std::is_constructible_v<Value, V &&>)
    MatchingError(V&& v) : value(std::forward<V>(v)) {}

    // "订单未找到: 7", "FOK 订单无法全部成交: 需要 5, 可用 2.5", "订单簿为空: Buy", ...
    std::string display() const;
    // The variant's name ("OrderNotFound", ...).
    const char* kind_name() const;

    Value value;
};

// The matcher behind the backtest engine. Operations in their fixed order; mutating ones need exclusive access,
// queries shared access. None of them fails.
class MatchingEngine {
public:
    virtual ~MatchingEngine() = default;

    // Takes the order over: an order that rests afterwards belongs to the book, every other one is dropped.
    // Fills execute at the resting order's price, never at the taker's limit.
    virtual SubmitResult submit(kelvo_core::Order order) = 0;
    // The same answer written into `out`, whose fill buffer a matcher may reuse (a run loop keeps one `out` for all
    // its orders instead of allocating a fill list per order).
    virtual void submit_into(kelvo_core::Order order, SubmitResult& out) { out = submit(std::move(order)); }
    // True when an order with that id was found and taken off its book.
    virtual bool cancel(uint64_t order_id) = 0;
    virtual std::optional<kelvo_core::Price> best_bid() const = 0;
    virtual std::optional<kelvo_core::Price> best_ask() const = 0;
    // best ask - best bid, only when both exist.
    virtual std::optional<double> spread() const = 0;
    // At most `levels` rows per side for each instrument book, best price first.
    virtual BookDepth depth(size_t levels) const = 0;
    // Resting orders known to the engine; rises by one when a submission comes to rest.
    virtual uint64_t active_order_count() const = 0;
    virtual void clear_book() = 0;
    virtual void clear_book_for(const kelvo_core::Instrument& instrument) = 0;
    // Rests a symmetric ladder of GTC limit orders around `mid_price`, numbered from `next_id`; returns the next free
    // id (unchanged when the parameters are unusable).
    virtual uint64_t seed_liquidity(double mid_price, double half_spread, uint64_t depth_levels, double size_per_level,
                                    kelvo_core::Instrument instrument, uint64_t next_id) = 0;
};

}  // namespace kelvo_backtest
