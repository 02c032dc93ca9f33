// The impact engine's pre-trade view: for one book it holds exactly the first levels of the whole-engine view that
// the model reads (same 20-level window, empty levels dropped), and nothing of other instruments' books.
#include "backtest/impact/impacted_engine.hpp"
#include "backtest/impact/models.hpp"

#include <gtest/gtest.h>

namespace {

using kelvo_backtest::impact::ImpactedMatchingEngine;
using namespace kelvo_backtest::impact;
using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::OrderType;
using kelvo_core::Price;
using kelvo_core::Side;
using kelvo_core::Symbol;
using kelvo_core::TimeInForce;

Instrument btc() { return Instrument::spot(Symbol("BTC"), Symbol("USDT")); }

Order limit(uint64_t id, const Instrument& inst, Side side, double price, double qty) {
    return Order::for_instrument(id, inst, side, OrderType::limit(Price(price)), qty, TimeInForce::GTC);
}

TEST(ImpactedEngine, PreTradeViewMatchesTheWholeViewForOneBook) {
    ImpactedMatchingEngine e(create_model(LinearConfig{0.1, 100, 0.5}).model);
    for (int k = 0; k < 25; ++k) e.submit(limit(static_cast<uint64_t>(k + 1), btc(), Side::Sell, 100.0 + k, 1.0 + k));
    e.submit(limit(99, btc(), Side::Buy, 100.0, 1.0));  // fills the best ask: its level stays, with nothing open
    Order taker = Order::for_instrument(500, btc(), Side::Buy, OrderType::market(), 1.0, TimeInForce::GTC);
    auto view = e.pre_trade_snapshot(taker);
    auto whole = e.snapshot_with_offset(0);
    ASSERT_EQ(view.asks.size(), 19u);  // 20 levels seen, the emptied one dropped
    ASSERT_EQ(view.asks.size(), whole.asks.size());
    for (size_t i = 0; i < view.asks.size(); ++i) {
        EXPECT_EQ(view.asks[i].price.value, whole.asks[i].price.value);
        EXPECT_EQ(view.asks[i].quantity, whole.asks[i].quantity);
    }
    EXPECT_TRUE(view.bids.empty());  // the built-in models read only the side the taker trades against
}

TEST(ImpactedEngine, PreTradeViewIsLimitedToTheModelsDepthAndTheOrdersBook) {
    ImpactedMatchingEngine e(create_model(LinearConfig{0.1, 2, 0.5}).model);
    Instrument eth = Instrument::spot(Symbol("ETH"), Symbol("USDT"));
    e.submit(limit(1, eth, Side::Sell, 50.0, 100.0));
    for (int k = 0; k < 5; ++k) e.submit(limit(static_cast<uint64_t>(k + 2), btc(), Side::Sell, 100.0 + k, 1.0));
    auto view = e.pre_trade_snapshot(Order::for_instrument(9, btc(), Side::Buy, OrderType::market(), 1.0,
                                                           TimeInForce::GTC));
    ASSERT_EQ(view.asks.size(), 2u);
    EXPECT_EQ(view.asks[0].price.value, 100.0);
    EXPECT_EQ(view.asks[1].price.value, 101.0);
    // A limit order short of the best ask cannot trade: no view is built for it.
    auto idle = e.pre_trade_snapshot(limit(10, btc(), Side::Buy, 99.0, 1.0));
    EXPECT_TRUE(idle.asks.empty() && idle.bids.empty());
}

}  // namespace
