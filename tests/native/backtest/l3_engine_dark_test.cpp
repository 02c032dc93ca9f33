// The multi-asset engine's dark pool: which instruments get a dark list.
#include "backtest/matching/l3/engine_l3.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kelvo_backtest::l3;
using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::OrderType;
using kelvo_core::Price;
using kelvo_core::Side;
using kelvo_core::SwapSettle;
using kelvo_core::Symbol;
using kelvo_core::TimeInForce;

// Wraps a GTC order of quantity 1; the two trailing 1.0 values are the same for every order here.
DarkOrder dark(uint64_t id, const Instrument& inst, Side side, OrderType type) {
    return {Order::for_instrument(id, inst, side, type, 1.0, TimeInForce::GTC), 1.0, 1.0};
}

// The three orders alternate buy and sell at the same price 100, so they would cross if a list
// existed. The empty fills and the zero list count show none was created for the NaN contract
// size. The two spot orders afterwards create exactly one list, so one list serves both orders of
// the same instrument.
TEST(L3EngineDark, NanContractSizeSwapGetsNoUnreachableDarkList) {
    const Instrument nan_swap = Instrument::swap(Symbol("BTC"), Symbol("USDT"), SwapSettle::UsdMargin, std::nan(""));
    MultiAssetMatchingEngine e;
    for (uint64_t id = 1; id <= 3; ++id) {
        auto r = e.submit_dark_order(dark(id, nan_swap, id % 2 ? Side::Buy : Side::Sell, OrderType::limit(Price(100))));
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r.value().empty());
    }
    EXPECT_EQ(e.dark_list_count(), 0u);
    // The limit check still applies.
    auto market = e.submit_dark_order(dark(9, nan_swap, Side::Buy, OrderType::market()));
    ASSERT_FALSE(market.ok());
    EXPECT_TRUE(market.error().is<MatchingL3Error::MissingLimitPrice>());

    const Instrument spot = Instrument::spot(Symbol("BTC"), Symbol("USDT"));
    ASSERT_TRUE(e.submit_dark_order(dark(10, spot, Side::Buy, OrderType::limit(Price(100)))).ok());
    ASSERT_TRUE(e.submit_dark_order(dark(11, spot, Side::Buy, OrderType::limit(Price(100)))).ok());
    EXPECT_EQ(e.dark_list_count(), 1u);
}

}  // namespace
