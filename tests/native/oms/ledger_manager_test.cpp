/*
 * Checks that the ledger (Portfolio) and the OrderManager built on it refuse any fill or deposit
 * whose arithmetic would leave the Decimal range, leaving balances, positions, order status and
 * fill history exactly as they were. It also checks that copies and moves of a ledger keep
 * separate entries. Under concurrent use, an idempotency key may be accepted only once and every
 * snapshot must be consistent at one instant. deposit, apply_fill, update_status and add_fill
 * return an error that is empty on success, so ASSERT_FALSE marks a call expected to succeed.
 */
#include "oms/manager.hpp"
#include "oms/portfolio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kelvo_oms;

namespace {

// Parses text into a Decimal so that prices, quantities and fees keep the exact digits and scale
// written in each test.
Decimal D(const char* text) { return *kelvo_core::parse_decimal(text).value; }

// Builds a fill with id "f", no instrument and time 1. A negative quantity is a sell, and the fee
// defaults to zero.
Fill fill(const char* symbol, const char* price, const char* qty, const char* fee = "0") {
    return Fill{"f", symbol, std::nullopt, D(price), D(qty), D(fee), kelvo_core::UtcTime{1}};
}

// Builds a BTC-USDT limit buy at price 100. The optional key becomes the idempotency key that
// duplicate submissions are checked against.
Order order(const char* qty, std::optional<std::string> key = std::nullopt) {
    Order o = Order::create("BTC-USDT", Side::Buy, OrderType::Limit, D(qty), D("100"));
    o.idempotency_key = std::move(key);
    return o;
}

// Each manager test acknowledges its orders with this status before it adds fills.
OrderStatus ack() { return OrderStatus::make(OrderStatus::Kind::Acknowledged); }

}  // namespace

// A short of 1 BTC at 10 credits cash. The next sell of 10 at a huge price would push cash past
// the range, and the ETH sell overflows price times quantity. Both are refused, so the snapshot
// still shows only the BTC short of -1 and the cash from before.
TEST(Ledger, OverflowingFillIsRefusedWithoutAnyChange) {
    Portfolio p;
    ASSERT_FALSE(p.deposit("USDT", D("79228162514264337593543950000")));
    ASSERT_FALSE(p.apply_fill(fill("BTC", "10", "-1")));  // a small short
    auto before = p.snapshot();
    // Selling so much that the cash balance leaves the range.
    auto err = p.apply_fill(fill("BTC", "7922816251426433759354395033", "-10"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), PortfolioError::Kind::CostBasisOverflow);
    // rfind starting at position 0 succeeds only when the message begins with the prefix.
    EXPECT_EQ(err->message().rfind("cost basis overflow: ", 0), 0u);
    // A notional beyond the range.
    EXPECT_TRUE(p.apply_fill(fill("ETH", "79228162514264337593543950335", "-2")));
    auto after = p.snapshot();
    EXPECT_EQ(after.cash.at("USDT").to_string(), before.cash.at("USDT").to_string());
    ASSERT_EQ(after.positions.size(), 1u);
    EXPECT_EQ(after.positions[0].quantity.to_string(), "-1");
    // Depositing beyond the range is refused too.
    EXPECT_TRUE(p.deposit("USDT", D("1000")));
    // The refused deposit leaves cash at the balance it had before the overflowing fills.
    EXPECT_EQ(p.cash().at("USDT").to_string(), before.cash.at("USDT").to_string());
}

// With zero fees, a deposits 1000, buys 2 BTC at 10 (cash 980) and 1 ETH at 5 (975), then sells 1
// BTC at 12 (cash 987, realized 2, 1 BTC left at average 10). The copy b then buys 1 BTC at 20,
// giving 2 at average (10 + 20) / 2 = 15 and cash 967. c, moved from a, buys 1 ETH at 7, giving 2
// at average 6 and cash 980.
TEST(Ledger, CopiesAndMovesKeepTheirOwnEntriesAcrossSymbolChanges) {
    Portfolio a;
    ASSERT_FALSE(a.deposit("USDT", D("1000")));
    ASSERT_FALSE(a.apply_fill(fill("BTC", "10", "2")));
    ASSERT_FALSE(a.apply_fill(fill("ETH", "5", "1")));
    ASSERT_FALSE(a.apply_fill(fill("BTC", "12", "-1")));  // back to a symbol seen before
    Portfolio b = a;                                        // a copy changes only itself
    ASSERT_FALSE(b.apply_fill(fill("BTC", "20", "1")));
    Portfolio c = std::move(a);  // the moved-to ledger changes itself; the moved-from one starts empty
    ASSERT_FALSE(c.apply_fill(fill("ETH", "7", "1")));
    // Assigning a fresh Portfolio makes a usable empty ledger again: 50 deposited minus 10 spent
    // leaves 40, with BTC as its only position.
    a = Portfolio();
    ASSERT_FALSE(a.deposit("USDT", D("50")));
    ASSERT_FALSE(a.apply_fill(fill("BTC", "10", "1")));
    // Formats quantity@average, realized pnl and USDT cash. at() throws for a missing symbol, so
    // each lookup also checks that the position exists.
    auto text = [](const Portfolio& p, const char* symbol) {
        const Position& pos = p.positions().at(symbol);
        return pos.quantity.to_string() + "@" + pos.avg_price.to_string() + " " + pos.realized_pnl.to_string() + " " +
               p.cash().at("USDT").to_string();
    };
    EXPECT_EQ(text(b, "BTC"), "2@15 2 967");
    EXPECT_EQ(text(b, "ETH"), "1@5 0 967");
    EXPECT_EQ(text(c, "BTC"), "1@10 2 980");
    EXPECT_EQ(text(c, "ETH"), "2@6 0 980");
    EXPECT_EQ(text(a, "BTC"), "1@10 0 40");
    EXPECT_EQ(a.positions().size(), 1u);
}

// The order quantity is large enough that only the fills' own arithmetic can fail. The first sell
// records one fill, and both later fills fail inside the ledger and come back with the Portfolio
// error code.
TEST(Manager, OverflowingFillLeavesOrderHistoryAndLedgerUnchanged) {
    OrderManager m;
    auto id = std::get<OrderId>(m.submit(order("79228162514264337593543950335")));
    ASSERT_FALSE(m.update_status(id, ack()));
    ASSERT_FALSE(m.add_fill(id, fill("BTC", "1", "-79228162514264337593543950000")));  // a sell: no cash needed
    auto before = m.snapshot();
    auto err = m.add_fill(id, fill("BTC", "1", "-1000"));  // the filled quantity leaves the range
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), OmsError::Code::Portfolio);
    EXPECT_NE(err->message().find("cost basis overflow: "), std::string::npos);
    auto err2 = m.add_fill(id, fill("BTC", "79228162514264337593543950335", "-1"));  // the ledger overflows
    ASSERT_TRUE(err2);
    // The manager prefixes the ledger's message with "portfolio error: ".
    EXPECT_NE(err2->message().find("portfolio error: cost basis overflow: "), std::string::npos);
    auto after = m.snapshot();
    // Status, fill count, cash and position are compared with the snapshot taken before both
    // failures, so a refused fill must leave no partial update anywhere.
    EXPECT_EQ(after.active_orders.at(id).status.debug(), before.active_orders.at(id).status.debug());
    EXPECT_EQ(after.order_history[0].fills.size(), 1u);
    EXPECT_EQ(after.portfolio.cash.at("USDT").to_string(), before.portfolio.cash.at("USDT").to_string());
    EXPECT_EQ(after.portfolio.positions[0].quantity.to_string(), "-79228162514264337593543950000");
}

// Eight threads race to submit orders that share one key, and 20 fresh managers repeat the race to
// cover more interleavings. Exactly one submit may win, the other seven must fail with
// DuplicateIdempotencyKey, and only one history record may exist.
TEST(Manager, OneIdempotencyKeyIsAcceptedOnceUnderConcurrentSubmission) {
    for (int round = 0; round < 20; ++round) {
        OrderManager m;
        std::atomic<int> accepted{0}, refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                auto r = m.submit(order("1", "same-key"));
                if (std::holds_alternative<OrderId>(r))
                    ++accepted;
                else if (std::get<OmsError>(r).code() == OmsError::Code::DuplicateIdempotencyKey)
                    ++refused;
            });
        for (auto& t : threads) t.join();
        ASSERT_EQ(accepted.load(), 1);
        ASSERT_EQ(refused.load(), 7);
        ASSERT_EQ(m.history_count(), 1u);
    }
}

// Six writers each fill their own 50 acknowledged orders of quantity 10, adding 4 at 100 and then
// 6 at 102, while one reader loops over snapshots until all writers finish.
TEST(Manager, ConcurrentFillsCancelsAndSnapshotsStayConsistent) {
    OrderManager m;
    ASSERT_FALSE(m.deposit("USDT", D("1000000000")));
    constexpr int kThreads = 6, kOrders = 50;
    std::vector<std::vector<OrderId>> ids(kThreads);
    for (auto& v : ids)
        for (int i = 0; i < kOrders; ++i) {
            auto id = std::get<OrderId>(m.submit(order("10")));
            ASSERT_FALSE(m.update_status(id, ack()));
            v.push_back(id);
        }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            auto s = m.snapshot();
            // Every history record's fills sum to its order's filled quantity at one instant.
            for (const auto& rec : s.order_history) {
                Decimal sum;
                for (const auto& f : rec.fills) sum = *kelvo_core::checked_add(sum, f.quantity);
                ASSERT_EQ(sum, rec.order.status.filled_quantity());
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (const OrderId& id : ids[t]) {
                ASSERT_FALSE(m.add_fill(id, fill("BTC", "100", "4")));
                ASSERT_FALSE(m.add_fill(id, fill("BTC", "102", "6")));
            }
        });
    for (auto& w : writers) w.join();
    // done is set only after every writer has joined, so the reader checks snapshots during the
    // whole writing phase.
    done = true;
    reader.join();
    // Filled orders still count as active, so all 300 remain after their fills.
    EXPECT_EQ(m.active_count(), (size_t)(kThreads * kOrders));
    auto bal = m.snapshot_balance();
    ASSERT_EQ(bal.positions.size(), 1u);
    // 6 writers x 50 orders x 10 gives a single BTC position of 3000.
    EXPECT_EQ(bal.positions[0].quantity.to_string(), std::to_string(kThreads * kOrders * 10));
    // The ledger's running average rounds at 28 decimals on every fill, so it is 101.2 up to that rounding.
    Decimal off = kelvo_core::checked_sub(bal.positions[0].avg_price, D("101.2"))->abs();
    EXPECT_LT(off, D("0.0000000000000000000001"));
    // Each order's average is (4 x 100 + 6 x 102) / 10 = 101.2. It is checked on the first order
    // of each writer.
    for (const auto& v : ids) {
        auto s = m.get_order_status(v[0]);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->debug(), "Filled { filled_qty: 10, avg_price: 101.2 }");
    }
}
