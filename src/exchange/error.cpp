/*
 * Builds the error variants that carry a payload and renders any error as its variant name or as a
 * user-facing sentence. code_name indexes a name table by the enum's integer value, so the table's
 * order must follow the declaration order of Kind. display switches over every Kind and reads only
 * the fields set by that variant's factory.
 */
#include "exchange/error.hpp"

namespace kelvo_exchange {

ExchangeError ExchangeError::insufficient_balance(kelvo_core::Decimal required, kelvo_core::Decimal available) {
    ExchangeError e(Kind::InsufficientBalance);
    e.required_ = required;
    e.available_ = available;
    return e;
}

ExchangeError ExchangeError::rate_limited(uint64_t wait_ms) {
    ExchangeError e(Kind::RateLimited);
    e.wait_ms_ = wait_ms;
    return e;
}

ExchangeError ExchangeError::api_error(int32_t code, std::string msg) {
    ExchangeError e(Kind::ApiError);
    e.api_code_ = code;
    e.text_ = std::move(msg);
    return e;
}

std::string_view code_name(ExchangeError::Kind kind) {
    // One entry per Kind in declaration order: index 5 is "RateLimited", matching
    // Kind::RateLimited.
    static constexpr std::string_view kNames[] = {
        "ConnectionFailed", "WebSocketDisconnected", "AuthenticationFailed", "OrderRejected",
        "InsufficientBalance", "RateLimited", "OrderNotFound", "ParseError",
        "ApiError", "Network", "WebSocket", "Serialization",
        "CircuitBreakerOpen",
    };
    return kNames[(int)kind];
}

std::string_view ExchangeError::code() const { return code_name(kind_); }

std::string ExchangeError::display() const {
    switch (kind_) {
        case Kind::ConnectionFailed: return "connection failed: " + text_;
        case Kind::WebSocketDisconnected: return "websocket disconnected: " + text_;
        case Kind::AuthenticationFailed: return "authentication failed: " + text_;
        case Kind::OrderRejected: return "order rejected: " + text_;
        case Kind::InsufficientBalance:
            // Both amounts are rendered with Decimal::to_string and nothing else, so no free text
            // from the peer appears here.
            return "insufficient balance: required " + required_.to_string() + ", available " + available_.to_string();
        case Kind::RateLimited: return "rate limited: wait " + std::to_string(wait_ms_) + "ms";
        case Kind::OrderNotFound: return "order not found: " + text_;
        case Kind::ParseError: return "parse error: " + text_;
        // Code 50011 with message "x" gives "api error: code=50011, msg=x".
        case Kind::ApiError: return "api error: code=" + std::to_string(api_code_) + ", msg=" + text_;
        case Kind::Network: return "network error: " + text_;
        case Kind::WebSocket: return "websocket error: " + text_;
        case Kind::Serialization: return "serialization error: " + text_;
        case Kind::CircuitBreakerOpen: return "circuit breaker open";
    }
    // Reached only for a value outside the enumerators, which then renders as an empty string.
    return {};
}

}  // namespace kelvo_exchange
