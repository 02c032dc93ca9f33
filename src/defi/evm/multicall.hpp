// Balances of many holders of one token in a single "eth_call": one balanceOf per holder wrapped into
// `aggregate3` of the Multicall3 contract (the same address on every chain), every sub-call strict.
#pragma once

#include "defi/evm/rpc.hpp"

#include <string>
#include <vector>

namespace kelvo_defi::evm {

inline constexpr std::string_view kMulticall3 = "0xcA11bde05977b3631167028862bE2a173976CA11";

// One sub-call: target as text (checked when the batch is sent), its call data, and whether it may fail.
struct Call3 {
    std::string target;
    Bytes call_data;
    bool allow_failure = false;
};

struct Multicall {
    ProviderConfig config;
    Chain chain = Chain::Ethereum;  // kept; the contract address is the same everywhere
};

// The node's answer to one aggregate3 call and its results (one per call, in order), which view `reply`: move it,
// never copy it.
struct Aggregate3Reply {
    Bytes reply;
    std::vector<abi::CallResult> results;

    Aggregate3Reply() = default;
    Aggregate3Reply(Aggregate3Reply&&) = default;
    Aggregate3Reply& operator=(Aggregate3Reply&&) = default;
    Aggregate3Reply(const Aggregate3Reply&) = delete;
    Aggregate3Reply& operator=(const Aggregate3Reply&) = delete;
};

// One aggregate3 call. An answer with another number of results than calls is a ContractError.
kelvo_net::Task<Outcome<Aggregate3Reply>> aggregate3(ProviderConfig config, std::vector<Call3> calls,
                                                     CancelPtr cancel = nullptr);

// The balances of `holders`, in their order. The answer must hold exactly one result per holder.
kelvo_net::Task<Outcome<std::vector<U256>>> balance_of_batch(ProviderConfig config, std::string token,
                                                             std::vector<std::string> holders,
                                                             CancelPtr cancel = nullptr);

// The pure halves of balance_of_batch, around the request: the aggregate3 call data for `holders` of `token`
// (holder texts already parsed), and the balances from the node's reply.
std::vector<Call3> balance_calls(std::string_view token, const std::vector<Address>& holders);
Outcome<std::vector<U256>> balances_from(const std::vector<abi::CallResult>& results, size_t holders,
                                         const std::string& token);

}  // namespace kelvo_defi::evm
