// The errors of the exchange component: thirteen variants in a fixed order. `code()` is the variant's name (the
// Python layer raises it as args[0]); `display()` is the user-visible text. No payload ever holds a credential, a
// signed query or proxy userinfo: network texts name the host and the transport fault only.
#pragma once

#include "core/decimal/decimal.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kelvo_exchange {

class ExchangeError {
public:
    enum class Kind {
        ConnectionFailed,
        WebSocketDisconnected,
        AuthenticationFailed,
        OrderRejected,
        InsufficientBalance,
        RateLimited,
        OrderNotFound,
        ParseError,
        ApiError,
        Network,
        WebSocket,
        Serialization,
        CircuitBreakerOpen,
    };

    static ExchangeError connection_failed(std::string t) { return text_error(Kind::ConnectionFailed, std::move(t)); }
    static ExchangeError websocket_disconnected(std::string t) {
        return text_error(Kind::WebSocketDisconnected, std::move(t));
    }
    static ExchangeError authentication_failed(std::string t) {
        return text_error(Kind::AuthenticationFailed, std::move(t));
    }
    static ExchangeError order_rejected(std::string t) { return text_error(Kind::OrderRejected, std::move(t)); }
    static ExchangeError insufficient_balance(kelvo_core::Decimal required, kelvo_core::Decimal available);
    static ExchangeError rate_limited(uint64_t wait_ms);
    static ExchangeError order_not_found(std::string t) { return text_error(Kind::OrderNotFound, std::move(t)); }
    static ExchangeError parse_error(std::string t) { return text_error(Kind::ParseError, std::move(t)); }
    static ExchangeError api_error(int32_t code, std::string msg);
    static ExchangeError network(std::string t) { return text_error(Kind::Network, std::move(t)); }
    static ExchangeError websocket(std::string t) { return text_error(Kind::WebSocket, std::move(t)); }
    static ExchangeError serialization(std::string t) { return text_error(Kind::Serialization, std::move(t)); }
    static ExchangeError circuit_breaker_open() { return ExchangeError(Kind::CircuitBreakerOpen); }

    Kind kind() const { return kind_; }
    // The variant's name: "ConnectionFailed", ..., "CircuitBreakerOpen".
    std::string_view code() const;
    std::string display() const;

    const std::string& text() const { return text_; }       // text variants, ApiError's msg
    // The same error with another text (for cleaning a peer's text of our secrets).
    ExchangeError with_text(std::string t) const {
        ExchangeError e = *this;
        e.text_ = std::move(t);
        return e;
    }
    uint64_t wait_ms() const { return wait_ms_; }           // RateLimited
    int32_t api_code() const { return api_code_; }          // ApiError
    const kelvo_core::Decimal& required() const { return required_; }
    const kelvo_core::Decimal& available() const { return available_; }

private:
    explicit ExchangeError(Kind k) : kind_(k) {}
    static ExchangeError text_error(Kind k, std::string t) {
        ExchangeError e(k);
        e.text_ = std::move(t);
        return e;
    }

    Kind kind_;
    std::string text_;
    uint64_t wait_ms_ = 0;
    int32_t api_code_ = 0;
    kelvo_core::Decimal required_, available_;
};

std::string_view code_name(ExchangeError::Kind kind);

// The result of a fallible operation: a value or an ExchangeError.
template <class T>
class Result {
public:
    Result() = default;  // a default value (the runtime's task plumbing needs one)
    Result(T value) : v_(std::move(value)) {}
    Result(ExchangeError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const ExchangeError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, ExchangeError> v_;
};

struct Unit {};
using Status = Result<Unit>;

}  // namespace kelvo_exchange
