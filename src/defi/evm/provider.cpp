/*
 * Reads a node's chain id and latest block number. Each public function passes its method name to
 * read_quantity. That helper builds a one-off RpcClient, sends the single request, and maps a
 * rejected URL to a config error and a failed request to the client's RPC error.
 */
#include "defi/evm/provider.hpp"

namespace kelvo_defi::evm {

namespace {

kelvo_net::Task<Outcome<uint64_t>> read_quantity(ProviderConfig config, std::string method, CancelPtr cancel) {
    auto made = RpcClient::connect(config, std::move(cancel));
    if (auto* fault = std::get_if<std::string>(&made)) co_return DefiError::config("invalid rpc url: " + *fault);
    RpcClient& client = std::get<RpcClient>(made);
    auto r = co_await client.quantity(std::move(method));
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return client.wrap_rpc_error(*f);
    co_return std::get<uint64_t>(r);
}

}  // namespace

kelvo_net::Task<Outcome<uint64_t>> chain_id(ProviderConfig config, CancelPtr cancel) {
    return read_quantity(std::move(config), "eth_chainId", std::move(cancel));
}

kelvo_net::Task<Outcome<uint64_t>> block_number(ProviderConfig config, CancelPtr cancel) {
    return read_quantity(std::move(config), "eth_blockNumber", std::move(cancel));
}

}  // namespace kelvo_defi::evm
