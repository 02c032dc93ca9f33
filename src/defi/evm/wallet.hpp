// Sending one transaction signed by a local signer through a per-call JSON-RPC client: the node must serve the
// signer's chain, gas and fees come from the node, the nonce from the signer's shared counter raised to the
// account's pending count, and the receipt is awaited for a bounded time. Every reply is checked before use.
#pragma once

#include "defi/evm/rpc.hpp"
#include "defi/evm/signer.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>

namespace kelvo_defi::evm {

struct Receipt {
    std::string tx_hash;  // "0x" + 64 lower-case hex digits
    uint64_t block_number = 0;
    bool status = false;
    uint64_t gas_used = 0;
};

// A hexadecimal quantity ("0x1a"); nullopt for anything else or more than 256 bits.
std::optional<U256> quantity(const nlohmann::ordered_json& j);

// The receipt read from an eth_getTransactionReceipt result for `tx_hash`; nullopt while it is null (pending);
// the fault's text for a receipt that is not a full, matching receipt object.
std::variant<std::optional<Receipt>, std::string> read_receipt(const nlohmann::ordered_json& j,
                                                               const std::string& tx_hash);

struct SendOptions {
    std::chrono::milliseconds receipt_timeout{std::chrono::seconds(300)};
    std::chrono::milliseconds first_poll{std::chrono::milliseconds(100)};  // doubled per poll up to one second
    uint64_t timeout_secs_shown = 300;                                     // for the expiry text
};

// Fills, signs, sends and awaits one EIP-1559 transaction. Failures: ChainError (node on another chain, before any
// nonce is taken), RpcError (any request), TransactionFailed "no receipt for {hash} within {secs} s".
kelvo_net::Task<Outcome<Receipt>> send_and_wait(RpcClient& client, const LocalSigner& signer, Address to,
                                                U256 value, Bytes input, SendOptions options);

}  // namespace kelvo_defi::evm
