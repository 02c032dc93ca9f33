#include "backtest/matching/l1.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>
#include <limits>
#include <random>
#include <tuple>
#include <unordered_map>

using namespace kelvo_core;
using kelvo_backtest::L1Book;
using kelvo_backtest::L1MatchingEngine;
using kelvo_backtest::MatchingError;
using kelvo_backtest::SubmitResult;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Instrument btc() { return Instrument::spot(Symbol("BTC"), Symbol("USDT")); }

Order limit(uint64_t id, Side side, double qty, double price, TimeInForce tif = TimeInForce::GTC,
            Instrument inst = btc()) {
    return Order::for_instrument(id, std::move(inst), side, OrderType::limit(Price{price}), qty, tif);
}

Order market(uint64_t id, Side side, double qty) {
    return Order::for_instrument(id, btc(), side, OrderType::market(), qty, TimeInForce::GTC);
}

bool is_refusal(const SubmitResult& r, double qty) {
    return r.fills.empty() && !r.is_filled && !r.is_partially_filled && r.remaining_quantity == qty;
}

template <class O>  // an Order, or the compact record a book queues
bool active(const O& o) {
    return o.status == OrderStatus::Created || o.status == OrderStatus::Pending ||
           o.status == OrderStatus::PartiallyFilled;
}

// Structural invariants of every book: no NaN or empty level, each order on its own side at its limit, bids and
// asks do not cross between active orders.
void expect_book_invariants(const L1MatchingEngine& e) {
    for (const auto& book : e.books()) {
        auto check_side = [](const auto& levels, Side side) {
            for (const auto& [price, queue] : levels) {
                EXPECT_FALSE(std::isnan(price));
                EXPECT_FALSE(queue.empty());
                for (size_t i = 0; i < queue.size(); ++i) {
                    EXPECT_EQ(queue[i].side, side);
                    EXPECT_EQ(queue[i].order_type.price.value, price);
                }
            }
        };
        check_side(book->bids, Side::Buy);
        check_side(book->asks, Side::Sell);
        auto best_active = [](const auto& levels) -> std::optional<double> {
            for (const auto& [price, queue] : levels)
                for (size_t i = 0; i < queue.size(); ++i)
                    if (active(queue[i])) return price;
            return std::nullopt;
        };
        auto bid = best_active(book->bids);
        auto ask = best_active(book->asks);
        if (bid && ask) {
            EXPECT_LT(*bid, *ask);
        }
    }
}

}  // namespace

TEST(L1Book, NaNPriceNeverEntersTheLevelMap) {
    L1Book book(btc());
    Order o = limit(1, Side::Buy, 1.0, kNaN);
    ASSERT_FALSE(o.transition_to(OrderStatus::Pending));
    book.insert_passive(std::move(o));
    book.insert_passive(limit(2, Side::Buy, 1.0, 100.0));
    EXPECT_EQ(book.bids.size(), 1u);
    EXPECT_EQ(book.index.size(), 1u);
    EXPECT_FALSE(book.index.contains(1));
}

TEST(L1Book, MarketOrderHasNoLevelAndIsDropped) {
    L1Book book(btc());
    book.insert_passive(market(1, Side::Sell, 1.0));
    EXPECT_TRUE(book.asks.empty());
    EXPECT_TRUE(book.index.empty());
}

TEST(L1Book, ReusedIdOverwritesTheIndexButLeavesTheEarlierOrderQueued) {
    L1Book book(btc());
    book.insert_passive(limit(1, Side::Buy, 1.0, 99.0));
    book.insert_passive(limit(1, Side::Buy, 1.0, 98.0));
    EXPECT_EQ(book.index.size(), 1u);
    EXPECT_EQ(book.index.find(1)->price, 98.0);
    EXPECT_EQ(book.bids.size(), 2u);
}

TEST(L1MatchingEngine, NaNLimitIsRefusedAndRestsNowhere) {
    L1MatchingEngine e;
    EXPECT_TRUE(is_refusal(e.submit(limit(1, Side::Buy, 1.0, kNaN)), 1.0));
    EXPECT_EQ(e.active_order_count(), 0u);
    EXPECT_TRUE(e.books().empty());
}

TEST(L1MatchingEngine, UnsupportedTypesAndUnusableQuantitiesAreRefused) {
    L1MatchingEngine e;
    e.submit(limit(1, Side::Sell, 5.0, 100.0));
    const OrderType kinds[] = {OrderType::stop(Price{100.0}), OrderType::stop_limit(Price{100.0}, Price{100.0}),
                               OrderType::iceberg(1.0, 1.0)};
    for (const OrderType& t : kinds)
        EXPECT_TRUE(is_refusal(e.submit(Order::for_instrument(2, btc(), Side::Buy, t, 1.0, TimeInForce::GTC)), 1.0))
            << t.debug();
    // a quantity that is not finite has no open quantity to match
    EXPECT_TRUE(is_refusal(e.submit(market(3, Side::Buy, kInf)), kInf));
    SubmitResult r = e.submit(market(4, Side::Sell, kNaN));
    EXPECT_TRUE(r.fills.empty() && !r.is_filled && !r.is_partially_filled && std::isnan(r.remaining_quantity));
    EXPECT_EQ(e.fill_count(), 0u);
    EXPECT_EQ(e.active_order_count(), 1u);
}

TEST(L1MatchingEngine, InstrumentThatEqualsNothingGetsNoBook) {
    L1MatchingEngine e;
    Instrument nan_swap = Instrument::swap(Symbol("BTC"), Symbol("USDT"), SwapSettle::UsdMargin, kNaN);
    for (uint64_t id = 1; id <= 3; ++id)
        EXPECT_TRUE(is_refusal(e.submit(limit(id, Side::Buy, 1.0, 100.0, TimeInForce::GTC, nan_swap)), 1.0));
    EXPECT_EQ(e.seed_liquidity(100.0, 1.0, 3, 1.0, nan_swap, 10), 10u);
    EXPECT_TRUE(e.books().empty());
    e.clear_book_for(nan_swap);  // nothing to clear, nothing created
    EXPECT_TRUE(e.books().empty());
}

TEST(L1MatchingEngine, OrderThatIsNotCreatedIsMatchedAllTheSame) {
    L1MatchingEngine e;
    e.submit(limit(1, Side::Sell, 1.0, 100.0));
    Order o = market(2, Side::Buy, 1.0);
    ASSERT_FALSE(o.transition_to(OrderStatus::Pending));
    EXPECT_TRUE(e.submit(std::move(o)).is_filled);
}

TEST(L1MatchingEngine, CancelledAndFilledMakersLeaveTheQueueAtTheRightTime) {
    L1MatchingEngine e;
    e.submit(limit(1, Side::Buy, 1.0, 100.0));
    e.submit(limit(2, Side::Buy, 1.0, 100.0));
    e.submit(limit(3, Side::Buy, 1.0, 100.0));
    ASSERT_TRUE(e.submit(limit(4, Side::Sell, 1.0, 100.0)).is_filled);
    const L1Book& book = *e.books().front();
    const auto& queue = book.bids.at(100.0);
    ASSERT_EQ(queue.size(), 3u);  // the filled maker stays at the front
    EXPECT_EQ(queue[0].status, OrderStatus::Filled);
    EXPECT_TRUE(e.cancel(2));  // from the middle of the queue
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[1].id, 3u);
    SubmitResult r = e.submit(limit(5, Side::Sell, 1.0, 100.0));
    ASSERT_EQ(r.fills.size(), 1u);
    EXPECT_EQ(r.fills[0].maker_order_id, 3u);
    EXPECT_EQ(queue.size(), 1u);  // id 1 was dropped on the way; id 3 is now filled at the front
    EXPECT_EQ(e.active_order_count(), 2u);  // ids 1 and 3 keep their index entries
}

TEST(L1MatchingEngine, QueueGrowsAndWrapsWithoutLosingOrder) {
    L1MatchingEngine e;
    uint64_t id = 1;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 37; ++i) e.submit(limit(id++, Side::Sell, 1.0, 100.0));
        SubmitResult r = e.submit(market(100000 + round, Side::Buy, 20.0));
        ASSERT_EQ(r.fills.size(), 20u);
        for (size_t i = 1; i < r.fills.size(); ++i) EXPECT_LT(r.fills[i - 1].maker_order_id, r.fills[i].maker_order_id);
    }
    expect_book_invariants(e);
}

TEST(L1MatchingEngine, MoveKeepsBooksAndFillCounter) {
    L1MatchingEngine e;
    e.submit(limit(1, Side::Sell, 2.0, 100.0));
    e.submit(market(2, Side::Buy, 1.0));
    L1MatchingEngine moved(std::move(e));
    EXPECT_EQ(moved.fill_count(), 1u);
    EXPECT_EQ(moved.submit(market(3, Side::Buy, 1.0)).fills.at(0).fill_id, 1u);
}

// A long random session: results keep their invariants, fill ids run without gaps, every fill is positive and at a
// price within the taker's limit, and the books keep their structure.
TEST(L1MatchingEngine, RandomSessionKeepsResultAndBookInvariants) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> px(95, 105), kind(0, 9), tif(0, 4);
    std::uniform_real_distribution<double> qty(0.01, 3.0);
    const Instrument instruments[] = {btc(), Instrument::spot(Symbol("ETH"), Symbol("USDT"))};
    L1MatchingEngine e;
    uint64_t next_fill = 0;
    for (uint64_t id = 1; id <= 20000; ++id) {
        const Side side = (rng() & 1) ? Side::Buy : Side::Sell;
        const int k = kind(rng);
        if (k == 0) {
            e.cancel(1 + rng() % id);
            continue;
        }
        const double q = std::round(qty(rng) * 100.0) / 100.0;
        const TimeInForce t = static_cast<TimeInForce>(tif(rng));
        const Instrument& inst = instruments[rng() & 1];
        std::optional<double> lim;
        Order o = k == 1 ? Order::for_instrument(id, inst, side, OrderType::market(), q, t)
                         : Order::for_instrument(id, inst, side, OrderType::limit(Price{double(px(rng))}), q, t);
        if (k != 1) lim = o.order_type.price.value;
        SubmitResult r = e.submit(std::move(o));
        EXPECT_FALSE(r.is_filled && r.is_partially_filled);
        EXPECT_TRUE(!r.is_filled || r.remaining_quantity == 0.0);
        EXPECT_TRUE(!r.is_partially_filled || !r.fills.empty());
        double sum = 0.0;
        for (const auto& f : r.fills) {
            EXPECT_EQ(f.fill_id, next_fill++);
            EXPECT_GT(f.quantity, 0.0);
            EXPECT_EQ(f.taker_order_id, id);
            EXPECT_TRUE(!lim || (side == Side::Buy ? f.price.value <= *lim : f.price.value >= *lim));
            sum += f.quantity;
        }
        EXPECT_NEAR(sum + r.remaining_quantity, q, 1e-9);
    }
    EXPECT_EQ(e.fill_count(), next_fill);
    EXPECT_GT(next_fill, 1000u);
    expect_book_invariants(e);
}

// The flat order index agrees with a reference map through inserts, overwrites, removals and growth.
TEST(OrderIndex, AgreesWithAReferenceMap) {
    kelvo_backtest::OrderIndex index;
    std::unordered_map<uint64_t, double> ref;
    std::mt19937_64 rng(11);
    for (int step = 0; step < 200000; ++step) {
        const uint64_t id = rng() % 5000;  // small key space: many collisions, overwrites and removals
        if (rng() % 3 == 0) {
            kelvo_backtest::Placement out{};
            const bool had = ref.erase(id) == 1;
            ASSERT_EQ(index.take(id, out), had);
        } else {
            const double price = double(rng() % 1000);
            ASSERT_EQ(index.insert_or_assign(id, {Side::Sell, price}), ref.count(id) == 0);
            ref[id] = price;
        }
        ASSERT_EQ(index.size(), ref.size());
    }
    for (uint64_t id = 0; id < 5000; ++id) {
        const auto at = index.find(id);
        auto it = ref.find(id);
        ASSERT_EQ(at.has_value(), it != ref.end());
        if (at) {
            EXPECT_EQ(at->price, it->second);
        }
    }
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.contains(1));
}

// Ids whose folded low bits are all equal would make one long probe run; the table switches to its mixing hash and
// keeps every entry.
TEST(OrderIndex, CollidingIdPatternSwitchesToTheMixingHash) {
    kelvo_backtest::OrderIndex index;
    for (uint64_t a = 1; a <= 3000; ++a) index.insert_or_assign((a << 16) | a, {Side::Buy, double(a)});
    EXPECT_TRUE(index.mixing());
    ASSERT_EQ(index.size(), 3000u);
    for (uint64_t a = 1; a <= 3000; ++a) ASSERT_EQ(index.find((a << 16) | a)->price, double(a));
    kelvo_backtest::Placement out{};
    for (uint64_t a = 1; a <= 3000; a += 2) ASSERT_TRUE(index.take((a << 16) | a, out));
    EXPECT_EQ(index.size(), 1500u);
    EXPECT_FALSE(index.contains((1u << 16) | 1u));
    EXPECT_TRUE(index.contains((2u << 16) | 2u));

    kelvo_backtest::OrderIndex sequential;
    for (uint64_t id = 1'000'000'000; id < 1'000'100'000; ++id) sequential.insert_or_assign(id, {Side::Sell, 1.0});
    EXPECT_FALSE(sequential.mixing());
}

TEST(MatchingError, DisplayTexts) {
    EXPECT_EQ(MatchingError(MatchingError::FokNotFillable{5.0, 2.5}).display(), "FOK 订单无法全部成交: 需要 5, 可用 2.5");
    EXPECT_EQ(MatchingError(MatchingError::EmptyBook{Side::Buy}).display(), "订单簿为空: Buy");
    EXPECT_EQ(MatchingError(MatchingError::OrderNotFound{7}).display(), "订单未找到: 7");
    EXPECT_EQ(MatchingError(MatchingError::InvalidPrice{Price{-1.5}}).display(), "价格必须大于零: -1.5");
    EXPECT_EQ(MatchingError(MatchingError::InvalidQuantity{0.0}).display(), "数量必须大于零: 0");
    EXPECT_EQ(MatchingError(MatchingError::OrderAlreadyFilled{}).display(), "订单已完全成交");
    EXPECT_EQ(MatchingError(MatchingError::InvalidModification{"x"}).display(), "无效修改: x");
    EXPECT_EQ(MatchingError(MatchingError::UnsupportedOrderType{"Stop"}).display(), "撮合引擎 L1 不支持订单类型: Stop");
    MatchingError e = MatchingError::EmptyBook{Side::Sell};
    MatchingError copy = e;
    EXPECT_STREQ(copy.kind_name(), "EmptyBook");
    EXPECT_EQ(copy.display(), "订单簿为空: Sell");
}

// Levels are found from the side's last level when the price is at it or next to it, else by a search: orders
// arriving in runs up, runs down, repeats, jumps and at random (with levels taken away in between) all queue on
// the level of their price, in arrival order.
TEST(L1Book, LevelsFoundFromTheLastOneAgreeWithASearch) {
    std::mt19937_64 rng(11);
    L1Book book(btc());
    std::map<double, std::vector<uint64_t>> want_bids, want_asks;
    uint64_t id = 0;
    int tick = 50;
    for (int step = 0; step < 6000; ++step) {
        switch (rng() % 5) {
            case 0: ++tick; break;
            case 1: --tick; break;
            case 2: break;  // the same level again
            case 3: tick = int(rng() % 100); break;
            default: tick += int(rng() % 7) - 3;
        }
        tick = std::clamp(tick, 1, 120);
        const Side side = rng() % 2 ? Side::Buy : Side::Sell;
        const double price = double(tick) * 0.5;
        book.insert_passive(limit(++id, side, 1.0, price));
        (side == Side::Buy ? want_bids : want_asks)[price].push_back(id);
        if (step % 500 == 499) {  // a few levels go (as a walk or a cancel takes them)
            book.drop(book.bids, book.bids.begin(), std::next(book.bids.begin(), std::min<size_t>(3, book.bids.size())));
            for (int k = 0; k < 3 && !want_bids.empty(); ++k) want_bids.erase(std::prev(want_bids.end()));
            auto mid = book.asks.find(price);
            if (mid != book.asks.end()) {
                book.drop(book.asks, mid, std::next(mid));
                want_asks.erase(price);
            }
        }
    }
    auto check = [](const auto& levels, const std::map<double, std::vector<uint64_t>>& want, bool descending) {
        ASSERT_EQ(levels.size(), want.size());
        std::vector<double> prices;
        for (const auto& [price, queue] : levels) {
            prices.push_back(price);
            std::vector<uint64_t> ids;
            queue.for_each([&](const auto& o) { ids.push_back(o.id); });
            EXPECT_EQ(ids, want.at(price)) << "price " << price;
        }
        EXPECT_TRUE(descending ? std::is_sorted(prices.rbegin(), prices.rend()) : std::is_sorted(prices.begin(), prices.end()));
    };
    check(book.bids, want_bids, true);
    check(book.asks, want_asks, false);
}

// A book cleared and seeded bar after bar (its levels laid again in place) holds, answers and fills exactly as a
// fresh book given the same calls since the clear: ladders deeper and shallower than the bar before, rungs that
// round to one price, a seed onto a book not cleared, walks that take levels and cancels in between.
TEST(L1MatchingEngine, ReseededBookAgreesWithAFreshOne) {
    struct Call {
        int kind;  // 0 seed, 1 market, 2 cancel, 3 limit
        double a, b;
        uint64_t n, id;
        Side side;
    };
    auto apply = [](L1MatchingEngine& e, const Call& c) -> SubmitResult {
        switch (c.kind) {
            case 0: return SubmitResult{.remaining_quantity = double(e.seed_liquidity(c.a, c.b, c.n, 2.0, btc(), c.id))};
            case 1: return e.submit(market(c.id, c.side, c.a));
            case 2: return SubmitResult{.is_filled = e.cancel(c.id)};
            default: return e.submit(limit(c.id, c.side, 1.0, c.a));
        }
    };
    auto layout = [](const L1MatchingEngine& e) {
        std::vector<std::tuple<int, double, std::vector<uint64_t>>> rows;
        for (const auto& book : e.books()) {
            for (const auto& [price, queue] : book->bids) {
                std::vector<uint64_t> ids;
                queue.for_each([&](const auto& o) { ids.push_back(o.id); });
                rows.emplace_back(0, double(price), ids);
            }
            for (const auto& [price, queue] : book->asks) {
                std::vector<uint64_t> ids;
                queue.for_each([&](const auto& o) { ids.push_back(o.id); });
                rows.emplace_back(1, double(price), ids);
            }
        }
        return rows;
    };
    std::mt19937_64 rng(23);
    L1MatchingEngine e;
    std::vector<Call> since_clear;
    uint64_t id = 1;
    for (int bar = 0; bar < 400; ++bar) {
        if (bar % 7 != 3) {  // now and then a bar seeds onto what the last one left
            e.clear_book_for(btc());
            since_clear.clear();
        }
        const double mid = bar % 11 == 5 ? 1e17 : 100.0 + double(rng() % 40);  // 1e17: rungs 0.5 apart collapse
        const Call seed{0, mid, 0.5, rng() % 9, id, Side::Buy};
        since_clear.push_back(seed);
        id = apply(e, seed).remaining_quantity;
        for (int k = 0; k < 4; ++k) {
            const Side side = rng() % 2 ? Side::Buy : Side::Sell;
            Call c{int(1 + rng() % 3), 0.0, 0.0, 0, id++, side};
            if (c.kind == 1) c.a = 0.5 + double(rng() % 8);  // may walk through a few levels
            if (c.kind == 2) c.id = id - 1 - rng() % 12;
            if (c.kind == 3) c.a = mid + (side == Side::Buy ? -3.0 : 3.0) + double(rng() % 3) * 0.25;
            since_clear.push_back(c);
            apply(e, c);
        }
        L1MatchingEngine fresh;
        for (const Call& c : since_clear) apply(fresh, c);
        ASSERT_EQ(layout(e), layout(fresh)) << "bar " << bar;
        ASSERT_EQ(e.active_order_count(), fresh.active_order_count()) << "bar " << bar;
        // The same next calls answer the same on both (fill ids aside: each engine counts its own).
        for (const Call& c : {Call{1, 3.5, 0, 0, 1u << 30, Side::Buy}, Call{1, 2.5, 0, 0, (1u << 30) + 1, Side::Sell},
                              Call{2, 0, 0, 0, id - 2, Side::Buy}}) {
            L1MatchingEngine* both[] = {&e, &fresh};
            std::vector<std::vector<std::tuple<uint64_t, double, double>>> fills(2);
            bool answers[2];
            for (int w = 0; w < 2; ++w) {
                SubmitResult r = apply(*both[w], c);
                answers[w] = r.is_filled;
                for (const auto& f : r.fills) fills[w].emplace_back(f.maker_order_id, f.price.value, f.quantity);
            }
            EXPECT_EQ(fills[0], fills[1]) << "bar " << bar;
            EXPECT_EQ(answers[0], answers[1]) << "bar " << bar;
            since_clear.push_back(c);
        }
    }
}
