/*
 * Maps each enumeration to its display, debug or exchange wire text by a comparison or a switch.
 * Every result views a string literal, so the views stay valid for the whole program.
 */
#include "exchange/types.hpp"

namespace kelvo_exchange {

// Any value other than Binance yields "okx".
std::string_view display(ExchangeId id) { return id == ExchangeId::Binance ? "binance" : "okx"; }
std::string_view debug_text(Side side) { return side == Side::Buy ? "Buy" : "Sell"; }
std::string_view binance_wire(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }
std::string_view okx_wire(Side side) { return side == Side::Buy ? "buy" : "sell"; }

std::string_view binance_wire(OrderType type) {
    switch (type) {
        case OrderType::Limit: return "LIMIT";
        case OrderType::Market: return "MARKET";
        case OrderType::StopLoss: return "STOP_LOSS";
        case OrderType::StopLimit: return "STOP_LIMIT";
    }
    // Reached only by a value outside the four enumerators; it falls back to the limit order's
    // text.
    return "LIMIT";
}

std::string_view wire(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Gtc: return "GTC";
        case TimeInForce::Ioc: return "IOC";
        case TimeInForce::Fok: return "FOK";
    }
    // As above, an out-of-range value falls back to "GTC".
    return "GTC";
}

std::string_view binance_wire(MarginType margin) { return margin == MarginType::Isolated ? "ISOLATED" : "CROSSED"; }
std::string_view okx_wire(MarginType margin) { return margin == MarginType::Isolated ? "isolated" : "cross"; }
std::string_view debug_text(PositionMode mode) { return mode == PositionMode::Net ? "Net" : "Hedge"; }

}  // namespace kelvo_exchange
