/*
 * Maps each `OmsError` code to its enumerator name and to a display text built from the one or two
 * strings the error carries.
 */
#include "oms/error.hpp"

namespace kelvo_oms {

// The switch covers every enumerator, so "Unknown" is only reached for a value cast in from
// outside them.
const char* OmsError::code_text() const {
    switch (code_) {
        case Code::OrderNotFound: return "OrderNotFound";
        case Code::InvalidTransition: return "InvalidTransition";
        case Code::DuplicateIdempotencyKey: return "DuplicateIdempotencyKey";
        case Code::AlreadyTerminal: return "AlreadyTerminal";
        case Code::ExchangeRejected: return "ExchangeRejected";
        case Code::NetworkError: return "NetworkError";
        case Code::SerializationError: return "SerializationError";
        case Code::RecoveryFailed: return "RecoveryFailed";
        case Code::Portfolio: return "Portfolio";
    }
    return "Unknown";
}

// Only `InvalidTransition` uses `b_`. For example, `order_not_found("42")` gives "order not found:
// 42". An out-of-range code falls through to the bare `a_`.
std::string OmsError::message() const {
    switch (code_) {
        case Code::OrderNotFound: return "order not found: " + a_;
        case Code::InvalidTransition: return "invalid state transition: " + a_ + " -> " + b_;
        case Code::DuplicateIdempotencyKey: return "duplicate idempotency key: " + a_;
        case Code::AlreadyTerminal: return "order already in terminal state: " + a_;
        case Code::ExchangeRejected: return "exchange rejected: " + a_;
        case Code::NetworkError: return "network error: " + a_;
        case Code::SerializationError: return "serialization error: " + a_;
        case Code::RecoveryFailed: return "recovery failed: " + a_;
        case Code::Portfolio: return "portfolio error: " + a_;
    }
    return a_;
}

}  // namespace kelvo_oms
