// Builders shared by the native tests: the usual instruments and core orders (price before quantity).
#pragma once

#include "core/order/order.hpp"

#include <cstdint>

namespace kelvo_test {

// Builds the BTC/USDT spot instrument. It is also the default instrument for both order builders
// below, so a test that omits the instrument trades this pair.
inline kelvo_core::Instrument btc_usdt() {
    return kelvo_core::Instrument::spot(kelvo_core::Symbol("BTC"), kelvo_core::Symbol("USDT"));
}
inline kelvo_core::Instrument eth_usdt() {
    return kelvo_core::Instrument::spot(kelvo_core::Symbol("ETH"), kelvo_core::Symbol("USDT"));
}

// Wraps the price in a limit OrderType and takes the quantity after it, matching the
// price-before-quantity order. Time in force defaults to GTC, so most tests pass only id, side,
// price and quantity.
inline kelvo_core::Order limit_order(uint64_t id, kelvo_core::Side side, double price, double qty,
                                     const kelvo_core::Instrument& inst = btc_usdt(),
                                     kelvo_core::TimeInForce tif = kelvo_core::TimeInForce::GTC) {
    return kelvo_core::Order::for_instrument(id, inst, side, kelvo_core::OrderType::limit(kelvo_core::Price(price)),
                                             qty, tif);
}

// A market order carries no price, so the quantity follows the side directly. Time in force is
// fixed to GTC with no parameter to change it.
inline kelvo_core::Order market_order(uint64_t id, kelvo_core::Side side, double qty,
                                      const kelvo_core::Instrument& inst = btc_usdt()) {
    return kelvo_core::Order::for_instrument(id, inst, side, kelvo_core::OrderType::market(), qty,
                                             kelvo_core::TimeInForce::GTC);
}

}  // namespace kelvo_test
