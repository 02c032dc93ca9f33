// An EVM node as an endpoint: its chain id and latest block number, each read by one request of a per-call client.
#pragma once

#include "defi/evm/rpc.hpp"

namespace kelvo_defi::evm {

struct EvmProvider {
    ProviderConfig config;
};

kelvo_net::Task<Outcome<uint64_t>> chain_id(ProviderConfig config, CancelPtr cancel = nullptr);
kelvo_net::Task<Outcome<uint64_t>> block_number(ProviderConfig config, CancelPtr cancel = nullptr);

}  // namespace kelvo_defi::evm
