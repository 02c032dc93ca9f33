// The error vocabulary of the order-management component: a code (the variant's name) and a display text.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo_oms {

class OmsError {
public:
    enum class Code : uint8_t {
        OrderNotFound,
        InvalidTransition,
        DuplicateIdempotencyKey,
        AlreadyTerminal,
        ExchangeRejected,
        NetworkError,
        SerializationError,
        RecoveryFailed,
        Portfolio,
    };

    static OmsError order_not_found(std::string id) { return {Code::OrderNotFound, std::move(id)}; }
    static OmsError invalid_transition(std::string from, std::string to) {
        return {Code::InvalidTransition, std::move(from), std::move(to)};
    }
    static OmsError duplicate_key(std::string key) { return {Code::DuplicateIdempotencyKey, std::move(key)}; }
    // Carries the display text of a ledger error.
    static OmsError portfolio(std::string ledger_message) { return {Code::Portfolio, std::move(ledger_message)}; }
    static OmsError of(Code code, std::string text) { return {code, std::move(text)}; }

    Code code() const { return code_; }
    // The variant's name, e.g. "InvalidTransition".
    const char* code_text() const;
    // The display text, e.g. "invalid state transition: New -> Acknowledged".
    std::string message() const;

private:
    OmsError(Code c, std::string a, std::string b = {}) : code_(c), a_(std::move(a)), b_(std::move(b)) {}
    Code code_;
    std::string a_, b_;
};

}  // namespace kelvo_oms
