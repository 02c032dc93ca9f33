// Cancels by id against a reference book kept as plain per-level lists: the same makers fill in the same order, the
// same cancels succeed, and depth agrees, through queue growth, wrap-around and cancels at the front, middle and back.
#include "backtest/matching/l1.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>

using namespace kelvo_core;
using kelvo_backtest::L1MatchingEngine;

namespace {

Order limit(uint64_t id, Side side, double qty, double price) {
    return Order::for_instrument(id, Instrument::spot(Symbol("BTC"), Symbol("USDT")), side,
                                 OrderType::limit(Price{price}), qty, TimeInForce::GTC);
}

struct RefMaker {
    uint64_t id;
    double open;
};

}  // namespace

TEST(L1Cancel, AgreesWithAReferenceBook) {
    std::mt19937_64 rng(3);
    L1MatchingEngine e;
    std::map<double, std::deque<RefMaker>> asks;  // sell makers only; buyers take them
    uint64_t next_id = 1;
    for (int step = 0; step < 60000; ++step) {
        const int what = int(rng() % 10);
        if (what < 5) {  // rest a sell on one of three levels
            const double price = 100.0 + double(rng() % 3);
            e.submit(limit(next_id, Side::Sell, 1.0, price));
            asks[price].push_back({next_id, 1.0});
            ++next_id;
        } else if (what < 9) {  // cancel a recent id (often one already gone)
            const uint64_t id = next_id - 1 - rng() % 40;
            bool ref_found = false;
            for (auto it = asks.begin(); it != asks.end() && !ref_found; ++it) {
                auto& q = it->second;
                for (auto m = q.begin(); m != q.end(); ++m) {
                    if (m->id != id) continue;  // a filled maker still queued is found too
                    q.erase(m);
                    ref_found = true;
                    break;
                }
                if (ref_found && q.empty()) {
                    asks.erase(it);
                    break;
                }
            }
            ASSERT_EQ(e.cancel(id), ref_found) << "step " << step << " id " << id;
        } else {  // a buy that takes 2.5 units from the best levels
            double left = 2.5;
            std::vector<std::pair<uint64_t, double>> want;
            // The maker that completes the taker stays queued even when filled, until a later walk meets it.
            for (auto it = asks.begin(); it != asks.end() && left > 0.0;) {
                auto& q = it->second;
                while (!q.empty() && left > 0.0) {
                    if (q.front().open <= 0.0) {
                        q.pop_front();
                        continue;
                    }
                    const double f = std::min(q.front().open, left);
                    want.push_back({q.front().id, f});
                    left -= f;
                    q.front().open -= f;
                }
                if (left > 0.0) it = asks.erase(it);
            }
            const auto r = e.submit(Order::for_instrument(1'000'000 + step, Instrument::spot(Symbol("BTC"), Symbol("USDT")),
                                                          Side::Buy, OrderType::market(), 2.5, TimeInForce::IOC));
            ASSERT_EQ(r.fills.size(), want.size()) << "step " << step;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(r.fills[i].maker_order_id, want[i].first);
                EXPECT_EQ(r.fills[i].quantity, want[i].second);
            }
        }
        if (step % 97 == 0) {
            const auto depth = e.depth(10);
            size_t row = 0;
            for (const auto& [price, q] : asks) {
                ASSERT_LT(row, depth.asks.size());
                EXPECT_EQ(depth.asks[row].price.value, price);
                size_t open = 0;
                for (const RefMaker& m : q) open += m.open > 0.0;
                EXPECT_EQ(depth.asks[row].order_count, open);
                ++row;
            }
        }
    }
}

// Placing an id again while it is still indexed: a cancel takes the earliest queued order with that id, as before.
TEST(L1Cancel, ReusedIdCancelsTheEarliestQueuedOrder) {
    L1MatchingEngine e;
    e.submit(limit(7, Side::Sell, 1.0, 100.0));
    e.submit(limit(8, Side::Sell, 2.0, 100.0));
    e.submit(limit(7, Side::Sell, 3.0, 100.0));
    ASSERT_TRUE(e.cancel(7));
    const auto& queue = e.books().front()->asks.at(100.0);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].id, 8u);
    EXPECT_EQ(queue[1].quantity, 3.0);
    EXPECT_FALSE(e.cancel(7));  // the index entry is gone; the later order stays queued
    EXPECT_EQ(e.depth(1).asks.at(0).order_count, 2u);
}
