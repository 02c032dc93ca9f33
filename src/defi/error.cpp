/*
 * Builds the component's error values and their messages, and maps the supported chains to ids and
 * names. Each factory sets the kind and fills only the slots that kind's message reads: the texts
 * a_, b_ and c_, the number, the status, or the two doubles. display and code_of both select by
 * kind, so a new kind needs a factory, a code entry and a display case. Every chain lookup goes
 * through chain_id, so its switch decides which ids chain_from_id can find.
 */
#include "defi/error.hpp"

#include "core/text/float_text.hpp"
#include "core/text/peer_text.hpp"

namespace kelvo_defi::error {

// The response body is cut by the core text helper to a limit of 256.
std::string truncated_body(std::string_view body) { return kelvo_core::text::cut_peer_text(body, 256); }

DefiError DefiError::unsupported_chain(uint64_t chain_id) {
    DefiError e(Kind::UnsupportedChain);
    e.number_ = chain_id;
    return e;
}
DefiError DefiError::rpc(std::string url, uint16_t status, std::string_view body) {
    DefiError e(Kind::RpcError);
    e.a_ = std::move(url);
    e.status_ = status;
    e.b_ = truncated_body(body);
    return e;
}
DefiError DefiError::rpc_legacy(std::string message) {
    DefiError e(Kind::RpcErrorLegacy);
    e.a_ = std::move(message);
    return e;
}
DefiError DefiError::chain(uint64_t chain_id, std::string message) {
    DefiError e(Kind::ChainError);
    e.number_ = chain_id;
    e.a_ = std::move(message);
    return e;
}
DefiError DefiError::transaction_failed(std::string message) {
    DefiError e(Kind::TransactionFailed);
    e.a_ = std::move(message);
    return e;
}
// This kind carries no data, and its message is fixed.
DefiError DefiError::no_route_found() { return DefiError(Kind::NoRouteFound); }
DefiError DefiError::slippage_too_high(double actual, double max) {
    DefiError e(Kind::SlippageTooHigh);
    e.x_ = actual;
    e.y_ = max;
    return e;
}
DefiError DefiError::risk_rejected(std::string reason) {
    DefiError e(Kind::RiskRejected);
    e.a_ = std::move(reason);
    return e;
}
DefiError DefiError::bridge(std::string message) {
    DefiError e(Kind::BridgeError);
    e.a_ = std::move(message);
    return e;
}
DefiError DefiError::contract(std::string contract, std::string method, std::string message) {
    DefiError e(Kind::ContractError);
    e.a_ = std::move(contract);
    e.b_ = std::move(method);
    e.c_ = std::move(message);
    return e;
}
DefiError DefiError::contract_legacy(std::string message) {
    DefiError e(Kind::ContractErrorLegacy);
    e.a_ = std::move(message);
    return e;
}
DefiError DefiError::config(std::string message) {
    DefiError e(Kind::ConfigError);
    e.a_ = std::move(message);
    return e;
}

std::string_view DefiError::code_of(Kind k) {
    // Indexed by the Kind value, so the entries must follow the enum's declared order and number
    // exactly kKinds.
    static constexpr std::string_view kCodes[kKinds] = {
        "UnsupportedChain", "RpcError",        "RpcErrorLegacy", "ChainError",    "TransactionFailed",
        "NoRouteFound",     "SlippageTooHigh", "RiskRejected",   "BridgeError",   "ContractError",
        "ContractErrorLegacy", "ConfigError",
    };
    return kCodes[(int)k];
}

std::string DefiError::display() const {
    using kelvo_core::text::display;
    switch (kind_) {
        case Kind::UnsupportedChain: return "unsupported chain: " + std::to_string(number_);
        case Kind::RpcError: return "RPC error at " + a_ + " (status " + std::to_string(status_) + "): " + b_;
        case Kind::RpcErrorLegacy: return "RPC error (legacy): " + a_;
        case Kind::ChainError: return "chain " + std::to_string(number_) + " error: " + a_;
        case Kind::TransactionFailed: return "transaction failed: " + a_;
        case Kind::NoRouteFound: return "no route found";
        case Kind::SlippageTooHigh:
            // Both doubles go through the core display routine, and each gets a percent sign.
            return "slippage too high: actual " + display(x_) + "%, max " + display(y_) + "%";
        case Kind::RiskRejected: return "risk rejected: " + a_;
        case Kind::BridgeError: return "bridge error: " + a_;
        case Kind::ContractError: return "contract " + a_ + "." + b_ + " error: " + c_;
        case Kind::ContractErrorLegacy: return "contract error (legacy): " + a_;
        case Kind::ConfigError: return "config error: " + a_;
    }
    // Reached only for a kind value outside the enumerators, and the message is then empty.
    return {};
}

}  // namespace kelvo_defi::error

namespace kelvo_defi {

uint64_t chain_id(Chain c) {
    switch (c) {
        case Chain::Ethereum: return 1;
        case Chain::Arbitrum: return 42161;
        case Chain::Optimism: return 10;
        case Chain::Polygon: return 137;
    }
    // 0 stands for any value outside the four enumerators.
    return 0;
}

std::string_view chain_name(Chain c) {
    // Indexed by the enumerator's value, in declaration order.
    static constexpr std::string_view kNames[kChainCount] = {"Ethereum", "Arbitrum", "Optimism", "Polygon"};
    return kNames[(int)c];
}

std::optional<Chain> chain_from_id(uint64_t id) {
    // Tries every index in turn through chain_id, so 10 finds Optimism and an unlisted id such as
    // 5 finds nothing.
    for (int i = 0; i < kChainCount; ++i)
        if (chain_id((Chain)i) == id) return (Chain)i;
    return std::nullopt;
}

}  // namespace kelvo_defi
