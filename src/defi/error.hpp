// The errors of EVM access and the chains it knows. A `DefiError` is a value: its code is the variant's name and its
// display text is the message users read; an RPC failure's body is always cut by `truncated_body` before it is kept.
// `Outcome<T>` is what every network operation ends with: the value, a `DefiError`, or a bad argument reported as a
// plain ValueError text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo_defi::error {

// The longest prefix of `body` of at most 256 bytes ending on a UTF-8 character boundary, followed by
// "...<truncated>" when anything was cut; bodies of up to 256 bytes are returned unchanged.
std::string truncated_body(std::string_view body);

class DefiError {
public:
    enum class Kind : uint8_t {
        UnsupportedChain,
        RpcError,
        RpcErrorLegacy,
        ChainError,
        TransactionFailed,
        NoRouteFound,
        SlippageTooHigh,
        RiskRejected,
        BridgeError,
        ContractError,
        ContractErrorLegacy,
        ConfigError,
    };
    static constexpr int kKinds = 12;

    static DefiError unsupported_chain(uint64_t chain_id);
    // `body` is cut here.
    static DefiError rpc(std::string url, uint16_t status, std::string_view body);
    static DefiError rpc_legacy(std::string message);
    static DefiError chain(uint64_t chain_id, std::string message);
    static DefiError transaction_failed(std::string message);
    static DefiError no_route_found();
    static DefiError slippage_too_high(double actual, double max);
    static DefiError risk_rejected(std::string reason);
    static DefiError bridge(std::string message);
    static DefiError contract(std::string contract, std::string method, std::string message);
    static DefiError contract_legacy(std::string message);
    static DefiError config(std::string message);

    Kind kind() const { return kind_; }
    // The variant's name ("RpcError").
    std::string_view code() const { return code_of(kind_); }
    std::string display() const;

    static std::string_view code_of(Kind k);

    // Fields, as far as the variant has them.
    uint64_t number() const { return number_; }   // chain id
    uint16_t status() const { return status_; }
    const std::string& url() const { return a_; }  // RpcError
    const std::string& body() const { return b_; }

private:
    explicit DefiError(Kind k) : kind_(k) {}
    Kind kind_;
    uint64_t number_ = 0;
    uint16_t status_ = 0;
    double x_ = 0, y_ = 0;
    std::string a_, b_, c_;
};

// A bad argument found inside a task, reported to Python as a ValueError with exactly this text.
struct ValueFailure {
    std::string text;
};

template <class T>
using Outcome = std::variant<T, DefiError, ValueFailure>;

}  // namespace kelvo_defi::error

namespace kelvo_defi {

using error::DefiError;
using error::Outcome;
using error::ValueFailure;

// The supported EVM chains. The index (declaration order) is what Python's int() gives, not the chain id.
enum class Chain : uint8_t { Ethereum = 0, Arbitrum = 1, Optimism = 2, Polygon = 3 };
inline constexpr int kChainCount = 4;

uint64_t chain_id(Chain c);
std::string_view chain_name(Chain c);
std::optional<Chain> chain_from_id(uint64_t id);

}  // namespace kelvo_defi
