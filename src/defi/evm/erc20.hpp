// ERC-20 reads: decimals, symbol and a holder's balance, each one "eth_call" of a per-call client. Four well-known
// main-network tokens carry their symbol and decimals as presets that are answered without a request; the presets
// match on the address alone, whatever network the provider is on.
#pragma once

#include "defi/evm/rpc.hpp"

#include <optional>
#include <string>

namespace kelvo_defi::evm {

struct TokenInfo {
    std::string address;  // lower case, not validated
    std::optional<std::string> symbol;
    std::optional<uint8_t> decimals;

    static TokenInfo with_known_token(std::string_view address);
};

struct Erc20Client {
    ProviderConfig config;
    TokenInfo info;

    static Erc20Client make(std::string_view address, ProviderConfig config);
};

kelvo_net::Task<Outcome<uint8_t>> decimals(Erc20Client client, CancelPtr cancel = nullptr);
kelvo_net::Task<Outcome<std::string>> symbol(Erc20Client client, CancelPtr cancel = nullptr);
kelvo_net::Task<Outcome<U256>> balance_of(Erc20Client client, std::string holder, CancelPtr cancel = nullptr);

}  // namespace kelvo_defi::evm
