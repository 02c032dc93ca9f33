// Uniswap V3 deployment addresses (the same on every supported chain, letter case as published) and the QuoterV2
// quote of a single-pool exact-input swap.
#pragma once

#include "defi/evm/rpc.hpp"

#include <string>

namespace kelvo_defi::dex {

struct UniswapV3Contracts {
    std::string factory;
    std::string router;
    std::string position_manager;
    std::string quoter;

    static UniswapV3Contracts for_chain(Chain chain);
};

inline constexpr std::string_view kQuoterV2 = "0x61fFE014bA17989E743c5F6cB21bF9697530B56e";
inline constexpr std::string_view kSwapRouter02 = "0x68b3465833fb72A70ecDF485E0e4C7bD8665Fc45";

struct V3Quoter {
    evm::ProviderConfig config;
    std::string address{kQuoterV2};
    Chain chain = Chain::Ethereum;
};

struct V3Router {
    evm::ProviderConfig config;
    std::string address{kSwapRouter02};
    Chain chain = Chain::Ethereum;
};

// The 164-byte call data of quoteExactInputSingle((address,address,uint256,uint24,uint160)) with no price limit.
evm::Bytes quote_call_data(const evm::Address& token_in, const evm::Address& token_out, const evm::U256& amount_in,
                           uint32_t fee);

// Amount out for `amount_in` of token_in, in token_out's smallest unit.
kelvo_net::Task<Outcome<evm::U256>> quote_exact_input_single(V3Quoter quoter, std::string token_in,
                                                             std::string token_out, std::string amount_in,
                                                             uint32_t fee, CancelPtr cancel = nullptr);

}  // namespace kelvo_defi::dex
