// Uniform-price call auction: price discovery and allocation over a plain order list.
#include "backtest/matching/l3/auction.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace kelvo_backtest::l3;
using kelvo_core::Order;
using kelvo_core::OrderType;
using kelvo_core::Price;
using kelvo_core::Side;
using kelvo_core::Symbol;
using kelvo_core::TimeInForce;

using kelvo_test::limit_order;
using kelvo_test::market_order;

// Collects a pointer to each order. The pointers stay valid only while the source vector is alive
// and unresized. Every caller here keeps its orders vector in scope for the call, including the
// temporary lists in the one-sided cases, which last to the end of the full expression.
std::vector<const Order*> ptrs(const std::vector<Order>& orders) {
    std::vector<const Order*> out;
    for (const auto& o : orders) out.push_back(&o);
    return out;
}

// Runs price discovery and turns a failed result into a test failure. On failure it returns price
// and volume of -1, so the caller's equality checks also fail instead of reading an error value.
ClearingPrice clear(const std::vector<Order>& orders, std::optional<double> reference = std::nullopt) {
    auto p = ptrs(orders);
    auto r = find_clearing_price(p, reference);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : ClearingPrice{-1, -1};
}

TEST(L3Auction, ClearingPriceMaximisesExecutableVolume) {
    // Demand: 10 at >=102, 15 at >=101, 20 at >=100. Supply: 5 at <=100, 12 at <=101, 30 at <=102.
    std::vector<Order> orders{limit_order(1, Side::Buy, 102, 10), limit_order(2, Side::Buy, 101, 5), limit_order(3, Side::Buy, 100, 5),
                              limit_order(4, Side::Sell, 100, 5), limit_order(5, Side::Sell, 101, 7),
                              limit_order(6, Side::Sell, 102, 18)};
    // Volume at a candidate is the smaller of cumulative demand at or above it and cumulative
    // supply at or below it. At 100 that is min(20, 5) = 5, at 101 min(15, 12) = 12, and at 102
    // min(10, 30) = 10, so 101 wins.
    auto cp = clear(orders);
    EXPECT_EQ(cp.price, 101.0);  // volumes: 100 -> 5, 101 -> 12, 102 -> 10
    EXPECT_EQ(cp.volume, 12.0);
}

TEST(L3Auction, TiesGoToLeastImbalanceThenReferenceThenLowerPrice) {
    // Buy 10 at 101, sell 10 at 99: volume 10 and imbalance 0 at both candidates.
    std::vector<Order> orders{limit_order(1, Side::Buy, 101, 10), limit_order(2, Side::Sell, 99, 10)};
    // 100.6 is 0.4 from 101 and 1.6 from 99, so the reference picks 101. 100 is 1.0 from both, so
    // the tie falls back to the lower price.
    EXPECT_EQ(clear(orders).price, 99.0);          // no reference: the lower price
    EXPECT_EQ(clear(orders, 100.6).price, 101.0);  // nearest the reference
    EXPECT_EQ(clear(orders, 100.0).price, 99.0);   // equally near: the lower price

    // Volume 5 at 100 and 101; imbalance 10 at 100 (15 vs 5), 0 at 101 (5 vs 5).
    std::vector<Order> imbalance{limit_order(1, Side::Buy, 101, 5), limit_order(2, Side::Buy, 100, 10),
                                 limit_order(3, Side::Sell, 100, 5)};
    // Imbalance is compared before the reference. That is why 101 (balanced) beats 100 (15 against
    // 5), even though the reference sits exactly on 100.
    auto cp = clear(imbalance, 100.0);
    EXPECT_EQ(cp.price, 101.0);
    EXPECT_EQ(cp.volume, 5.0);
}

TEST(L3Auction, OneSidedOrNonCrossingQueueHasNoVolume) {
    // With buys only, supply is zero at every price. In the second case the best bid, 99, is below
    // the only ask, 100.
    EXPECT_EQ(clear({limit_order(1, Side::Buy, 101, 10), limit_order(2, Side::Buy, 100, 5)}).volume, 0.0);
    EXPECT_EQ(clear({limit_order(1, Side::Buy, 99, 10), limit_order(2, Side::Sell, 100, 5)}).volume, 0.0);
}

// Market orders add quantity at every candidate but supply no candidate price, so a market-only
// queue yields NoClearingPrice. In the mixed case the candidates are 99 and 100. At 100 the 4
// market units meet 10 of supply, because the buy at 99 drops out. At 99 there is no supply.
TEST(L3Auction, MarketOrdersAddToEveryPriceButSetNone) {
    std::vector<Order> only_market{market_order(1, Side::Buy, 5), market_order(2, Side::Sell, 5)};
    auto p = ptrs(only_market);
    auto r = find_clearing_price(p, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<MatchingL3Error::NoClearingPrice>());

    std::vector<Order> mixed{market_order(1, Side::Buy, 4), limit_order(2, Side::Sell, 100, 10), limit_order(3, Side::Buy, 99, 3)};
    auto cp = clear(mixed);
    EXPECT_EQ(cp.price, 100.0);
    EXPECT_EQ(cp.volume, 4.0);
}

// The only buys are the fully filled one and the zero-quantity one. Volume stays zero only if both
// are skipped.
TEST(L3Auction, OrdersThatCannotTradeAreIgnored) {
    Order filled = limit_order(1, Side::Buy, 101, 5);
    filled.filled_quantity = 5;
    std::vector<Order> orders{filled, limit_order(2, Side::Sell, 0, 5), limit_order(3, Side::Sell, 100, 2),
                              limit_order(4, Side::Buy, 100, 0)};
    auto cp = clear(orders);
    EXPECT_EQ(cp.volume, 0.0);
}

TEST(L3Auction, AllocationNeverTradesThroughALimit) {
    // Clearing at 101: the sell limited at 102 and the buy limited at 100 stay out.
    std::vector<Order> orders{limit_order(1, Side::Sell, 102, 5), limit_order(2, Side::Buy, 101, 4), limit_order(3, Side::Sell, 101, 4),
                              limit_order(4, Side::Buy, 100, 9)};
    // At 101 the 4 bought meet the 4 sold. At 100 nothing is sold, and at 102 nothing is bought.
    auto cp = clear(orders);
    ASSERT_EQ(cp.price, 101.0);
    auto p = ptrs(orders);
    // Matches hold indices into the order list, not ids: buy index 1 is order 2, and sell index 2
    // is order 3.
    auto matches = allocate(p, cp.price);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].buy, 1u);
    EXPECT_EQ(matches[0].sell, 2u);
    EXPECT_EQ(matches[0].quantity, 4.0);
}

// The 7 sold go to the market buy first (index 2, 2 units), then to the 102 limit (index 1, 3
// units), then 2 units to the earlier of the two orders at 100 (index 0). Index 3 gets nothing.
TEST(L3Auction, LongSideIsRationedByMarketThenPriceThenTime) {
    std::vector<Order> orders{limit_order(1, Side::Buy, 100, 3), limit_order(2, Side::Buy, 102, 3), market_order(3, Side::Buy, 2),
                              limit_order(4, Side::Buy, 100, 3), limit_order(5, Side::Sell, 100, 7)};
    auto p = ptrs(orders);
    auto matches = allocate(p, 100.0);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].buy, 2u);  // market first
    EXPECT_EQ(matches[0].quantity, 2.0);
    EXPECT_EQ(matches[1].buy, 1u);  // then the best limit
    EXPECT_EQ(matches[1].quantity, 3.0);
    EXPECT_EQ(matches[2].buy, 0u);  // then the older of the two at 100
    EXPECT_EQ(matches[2].quantity, 2.0);
    double total = 0;
    for (const auto& m : matches) total += m.quantity;
    EXPECT_EQ(total, 7.0);
}

// Had 90 counted as a price, 90 and 100 would tie on volume 5 and the lower-price rule would pick
// 90. Clearing at 100 shows that only the 100 limit becomes a candidate.
TEST(L3Auction, StopLimitTakesPartWithItsLimitNotItsTrigger) {
    Order sl = Order::spot(1, Symbol("BTC"), Symbol("USDT"), Side::Sell, OrderType::stop_limit(Price(90), Price(100)),
                           5, TimeInForce::GTC);
    std::vector<Order> orders{sl, limit_order(2, Side::Buy, 100, 5)};
    auto cp = clear(orders);
    EXPECT_EQ(cp.price, 100.0);
    EXPECT_EQ(cp.volume, 5.0);
}

// Prices are 90 + (i·7919 mod 2000)/100, so they spread over 90.00–109.99. Odd i buy, even i sell,
// and quantities run from 1 to 5. Every match must respect both limits and the matched total must
// equal the cleared volume.
TEST(L3Auction, TenThousandOrdersClearInOnePass) {
    std::vector<Order> orders;
    for (int i = 0; i < 10000; ++i)
        orders.push_back(limit_order(i, i % 2 ? Side::Buy : Side::Sell, 90.0 + (i * 7919 % 2000) / 100.0, 1.0 + i % 5));
    auto cp = clear(orders);
    EXPECT_GT(cp.volume, 0.0);
    auto p = ptrs(orders);
    auto matches = allocate(p, cp.price);
    double total = 0;
    for (const auto& m : matches) {
        EXPECT_GE(*limit_price(orders[m.buy]), cp.price);
        EXPECT_LE(*limit_price(orders[m.sell]), cp.price);
        total += m.quantity;
    }
    EXPECT_DOUBLE_EQ(total, cp.volume);
}

}  // namespace
