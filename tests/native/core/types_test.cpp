/*
 * Checks value semantics of the core types. Price equality treats NaN as equal to anything and
 * -0.0 as 0.0, while is_orderable rejects NaN. Prices and quantities have display and debug text
 * forms. Instrument hashing and equality separate spot from swap, settle mode, contract size and
 * symbol case, and NaN contract sizes are unkeyable. The int64 saturating add and subtract clamp
 * at both ends.
 */
#include "core/types/instrument.hpp"
#include "core/types/num.hpp"
#include "core/types/price.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>

using namespace kelvo_core;

TEST(Price, NaNComparesEqualToEveryPriceAndNegativeZeroEqualsZero) {
    Price nan{std::nan("")};
    // Because NaN equals every price, equality cannot single out a NaN price; is_orderable is what
    // rejects it.
    EXPECT_TRUE(nan == Price{1.0});
    EXPECT_TRUE(nan == nan);
    EXPECT_TRUE(Price{1.0} < Price{2.0});
    EXPECT_TRUE(Price{-0.0} == Price{0.0});
    EXPECT_FALSE(is_orderable(nan));
}

TEST(Price, TextForms) {
    EXPECT_EQ(display_price(Price{100.0}), "100");
    EXPECT_EQ(debug_price(Price{100.0}), "Price(100.0)");
    EXPECT_EQ(debug_quantity(0.00001), "Quantity(1e-5)");
}

TEST(Instrument, KeysDistinguishKindSettleContractSizeAndCase) {
    auto spot = Instrument::spot(Symbol("BTC"), Symbol("USDT"));
    auto swap = Instrument::swap(Symbol("BTC"), Symbol("USDT"), SwapSettle::UsdMargin, 1.0);
    // InstrumentHash has to agree with operator==. Five distinct keys give five entries, and
    // looking up spot and swap again finds their own values.
    std::unordered_map<Instrument, int, InstrumentHash> m;
    m[spot] = 1;
    m[swap] = 2;
    m[Instrument::swap(Symbol("BTC"), Symbol("USDT"), SwapSettle::CoinMargin, 1.0)] = 3;
    m[Instrument::swap(Symbol("BTC"), Symbol("USDT"), SwapSettle::UsdMargin, 2.0)] = 4;
    m[Instrument::spot(Symbol("btc"), Symbol("USDT"))] = 5;
    EXPECT_EQ(m.size(), 5u);
    EXPECT_EQ(m[spot], 1);
    EXPECT_EQ(m[swap], 2);
}

TEST(Instrument, EqualContractSizesOfOppositeZeroSignFindTheSameKey) {
    std::unordered_map<Instrument, int, InstrumentHash> m;
    m[Instrument::swap(Symbol("A"), Symbol("B"), SwapSettle::UsdMargin, 0.0)] = 1;
    // 0.0 == -0.0, so both zeros must hash alike for count to find the entry.
    EXPECT_EQ(m.count(Instrument::swap(Symbol("A"), Symbol("B"), SwapSettle::UsdMargin, -0.0)), 1u);
}

TEST(Instrument, NaNContractSizeEqualsNothing) {
    auto a = Instrument::swap(Symbol("A"), Symbol("B"), SwapSettle::UsdMargin, std::nan(""));
    // NaN != NaN makes this swap unequal to itself, so it could never be found as a map key;
    // is_keyable reports that.
    EXPECT_FALSE(a == a);
    EXPECT_FALSE(a.is_keyable());
    EXPECT_TRUE(Instrument::spot(Symbol("A"), Symbol("B")).is_keyable());
}

TEST(Instrument, DisplayAndDebugForms) {
    auto swap = Instrument::swap(Symbol("BTC"), Symbol("USDT"), SwapSettle::UsdMargin, 1.0);
    EXPECT_EQ(Instrument::spot(Symbol("BTC"), Symbol("USDT")).display(), "BTC/USDT");
    EXPECT_EQ(swap.display(), "BTC/USDT:SWAP");
    EXPECT_EQ(swap.debug(),
              "Swap(SwapInstrument { base: Symbol(\"BTC\"), quote: Symbol(\"USDT\"), settle: UsdMargin, "
              "contract_size: 1.0 })");
    EXPECT_EQ(Instrument::spot(Symbol("BTC"), Symbol("USDT")).debug(),
              "Spot(SpotInstrument { base: Symbol(\"BTC\"), quote: Symbol(\"USDT\") })");
}

TEST(Num, SignedAdditionAndSubtractionSaturateAtBothEnds) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(kelvo_core::saturating_add(kMax, 1), kMax);
    EXPECT_EQ(kelvo_core::saturating_add(kMin, -1), kMin);
    EXPECT_EQ(kelvo_core::saturating_add(-5, 3), -2);
    EXPECT_EQ(kelvo_core::saturating_sub(kMin, 1), kMin);
    EXPECT_EQ(kelvo_core::saturating_sub(kMax, -1), kMax);
    // 0 - kMin would be 2^63, one past kMax, so the result clamps to kMax.
    EXPECT_EQ(kelvo_core::saturating_sub(0, kMin), kMax);
    EXPECT_EQ(kelvo_core::saturating_sub(-5, 3), -8);
}
