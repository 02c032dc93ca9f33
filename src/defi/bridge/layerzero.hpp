// Cross-chain messages through a LayerZero V2 endpoint: the native fee of a message (the endpoint's quote, read with
// eth_call) and its sending in an EIP-1559 transaction signed by a local signer that pays exactly that fee. The
// caller supplies the message and the executor options already encoded for the receiving application.
#pragma once

#include "defi/evm/rpc.hpp"
#include "defi/evm/signer.hpp"
#include "defi/evm/wallet.hpp"

#include <array>
#include <string>
#include <vector>

namespace kelvo_defi::bridge {

using evm::Address;
using evm::Bytes;
using evm::U256;

struct BridgeConfig {
    std::string endpoint = "0x1a44076050125825900e736c501f859c50fE728c";  // kept exactly as given
    std::vector<uint64_t> supported_chains{1, 42161, 10, 137};
    double default_slippage = 0.5;  // carried, unused
    uint64_t timeout_secs = 300;    // the bound of a transfer's receipt wait
};

struct MessagingParamsInput {
    uint32_t dst_eid = 0;
    std::array<uint8_t, 32> receiver{};  // the address in the low-order 20 bytes
    Bytes message;
    Bytes options;
    bool pay_in_lz_token = false;
};

struct BridgeManager {
    BridgeConfig config;
    bool is_supported(Chain chain) const;
};

// quote((uint32,bytes32,bytes,bytes,bool),address) and send((uint32,bytes32,bytes,bytes,bool),address).
inline constexpr std::array<uint8_t, 4> kQuoteSelector{0xdd, 0xc2, 0x8c, 0x58};
inline constexpr std::array<uint8_t, 4> kSendSelector{0x26, 0x37, 0xa4, 0x50};

// selector ++ abi.encode(params tuple, address): 4 + 288 bytes plus message and options padded to 32-byte words.
Bytes call_data(const std::array<uint8_t, 4>& selector, const MessagingParamsInput& params, const Address& second);

// The endpoint address from its text (one "0x"/"0X" dropped, then exactly 40 hex digits); the ConfigError
// "invalid endpoint: {}" otherwise.
std::variant<Address, DefiError> endpoint_address(const std::string& endpoint);

// The native fee in wei, quoted for the zero address as sender.
kelvo_net::Task<Outcome<U256>> estimate_fee(BridgeManager manager, evm::ProviderConfig provider,
                                            MessagingParamsInput params, CancelPtr cancel);

// Quotes for the signer, then sends with the signer's address as refund address and awaits the receipt.
kelvo_net::Task<Outcome<evm::Receipt>> bridge_tokens(BridgeManager manager, evm::LocalSigner signer,
                                                             evm::ProviderConfig provider, Chain dst_chain,
                                                             MessagingParamsInput params, CancelPtr cancel);

}  // namespace kelvo_defi::bridge
