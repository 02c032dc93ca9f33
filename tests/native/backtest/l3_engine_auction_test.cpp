// The multi-asset engine's call auction over its queue: what stays queued, fill numbering and counters.
#include "backtest/matching/l3/engine_l3.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo_backtest::l3;
using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::OrderType;
using kelvo_core::Price;
using kelvo_core::Side;
using kelvo_core::Symbol;
using kelvo_core::TimeInForce;

// Built once from the shared fixtures; kEth is never registered with the engine.
const Instrument kBtc = kelvo_test::btc_usdt();
const Instrument kEth = kelvo_test::eth_usdt();

using kelvo_test::limit_order;

// Registers only kBtc and switches to auction mode, so submitted orders wait in the pending queue
// until run_auction.
MultiAssetMatchingEngine auction_engine() {
    MultiAssetMatchingEngine e;
    e.register_instrument(kBtc);
    e.set_batch_mode(BatchMode::Auction);
    return e;
}

// The market buy supplies no candidate price, so the auction fails. Both orders, including the one
// for the other instrument, stay queued in submission order. The error's display text is pinned
// byte for byte.
TEST(L3EngineAuction, FailedAuctionKeepsTheWholeQueue) {
    auto e = auction_engine();
    e.submit(Order::for_instrument(1, kBtc, Side::Buy, OrderType::market(), 1, TimeInForce::GTC));
    e.submit(limit_order(2, Side::Buy, 10, 1, kEth));
    auto r = e.run_auction(kBtc);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<MatchingL3Error::NoClearingPrice>());
    EXPECT_EQ(r.error().display(), "批量拍卖无可清算价格（供需不平衡）");
    ASSERT_EQ(e.pending_orders().size(), 2u);
    EXPECT_EQ(e.pending_orders()[0].id, 1u);
    EXPECT_EQ(e.counters().total_batch_fills, 0u);
}

TEST(L3EngineAuction, UnfilledOrdersStayQueuedWithTheirFilledQuantity) {
    auto e = auction_engine();
    e.submit(limit_order(1, Side::Buy, 101, 10));
    e.submit(limit_order(2, Side::Sell, 102, 5));
    e.submit(limit_order(3, Side::Sell, 100, 4));
    // Candidates 100 and 101 both give volume 4 (demand 10, supply 4, since the sell at 102 drops
    // out) and imbalance 6. With no reference, the lower price, 100, wins.
    auto r = e.run_auction(kBtc);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().clearing_price, 100.0);
    EXPECT_EQ(r.value().clearing_volume, 4.0);
    ASSERT_EQ(r.value().fills.size(), 1u);
    // The later-submitted sell is recorded as the taker and the resting buy as the maker.
    EXPECT_EQ(r.value().fills[0].taker_order_id, 3u);
    EXPECT_EQ(r.value().fills[0].maker_order_id, 1u);
    EXPECT_EQ(r.value().fills[0].taker_side, Side::Sell);

    // The partly filled buy keeps the first place with 4 filled, ahead of the untouched sell.
    const auto& q = e.pending_orders();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].id, 1u);
    EXPECT_EQ(q[0].filled_quantity, 4.0);
    EXPECT_EQ(q[0].status, kelvo_core::OrderStatus::PartiallyFilled);
    EXPECT_EQ(q[1].id, 2u);
    EXPECT_EQ(q[1].filled_quantity, 0.0);
    EXPECT_EQ(r.value().unfilled_orders.size(), 2u);
}

// The continuous fill takes id 0, so the two auction fills (two buys of 1 against one sell of 2)
// continue at 1 and 2. The book's stats and its inner counter both count all three fills.
TEST(L3EngineAuction, FillIdsContinueTheBookSequence) {
    auto e = auction_engine();
    e.set_batch_mode(BatchMode::Continuous);
    e.submit(limit_order(1, Side::Sell, 100, 1));
    e.submit(limit_order(2, Side::Buy, 100, 1));  // fill 0
    e.set_batch_mode(BatchMode::Auction);
    e.submit(limit_order(3, Side::Buy, 100, 1));
    e.submit(limit_order(4, Side::Buy, 100, 1));
    e.submit(limit_order(5, Side::Sell, 100, 2));
    auto r = e.run_auction(kBtc);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().fills.size(), 2u);
    EXPECT_EQ(r.value().fills[0].fill_id, 1u);
    EXPECT_EQ(r.value().fills[1].fill_id, 2u);
    auto book = e.find_book(kBtc);
    ASSERT_TRUE(book.ok());
    EXPECT_EQ(book.value()->stats.total_fills, 3u);
    EXPECT_EQ(book.value()->inner.fill_count(), 3u);
    EXPECT_TRUE(e.pending_orders().empty());
}

}  // namespace
