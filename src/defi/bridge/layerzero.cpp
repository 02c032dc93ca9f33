/*
 * Builds ABI call data for the endpoint's quote and send functions and runs both over JSON-RPC.
 * estimate_fee and bridge_tokens each parse the endpoint address, open an RpcClient from the
 * provider config and call the shared quote step. bridge_tokens then sends a transaction that
 * carries the quoted fee as its value and waits for the receipt. Each step returns its error at
 * once, so no later step runs after a failure.
 */
#include "defi/bridge/layerzero.hpp"

#include <algorithm>
#include <cstring>

namespace kelvo_defi::bridge {

using namespace kelvo_defi::evm;

// Compares the chain's numeric id against the configured list, so a chain counts only if its id is
// listed.
bool BridgeManager::is_supported(Chain chain) const {
    const uint64_t id = kelvo_defi::chain_id(chain);
    return std::find(config.supported_chains.begin(), config.supported_chains.end(), id) !=
           config.supported_chains.end();
}

namespace {

// Rounds up to whole 32-byte words: 0 stays 0, 1 gives 32 and 33 gives 64.
size_t padded(size_t n) { return (n + 31) / 32 * 32; }

void put_u64_word(Bytes& out, uint64_t v) { abi::put_word(out, U256::from_u64(v)); }

void put_dynamic(Bytes& out, const Bytes& b) {
    put_u64_word(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
    // Zero-fills the rest of the last word; the length word keeps the unpadded size.
    out.resize(out.size() + padded(b.size()) - b.size(), 0);
}

}  // namespace

Bytes call_data(const std::array<uint8_t, 4>& selector, const MessagingParamsInput& p, const Address& second) {
    Bytes out;
    out.reserve(4 + 288 + padded(p.message.size()) + padded(p.options.size()));
    out.insert(out.end(), selector.begin(), selector.end());
    // The head holds two words (the tuple offset and the address), so the tuple starts 64 bytes
    // after the selector.
    put_u64_word(out, 64);  // offset of the tuple
    // The 20-byte address sits right-aligned in its word, behind 12 zero bytes.
    out.resize(out.size() + 12, 0);
    out.insert(out.end(), second.begin(), second.end());
    // The tuple: five head words, then message and options.
    put_u64_word(out, p.dst_eid);
    out.insert(out.end(), p.receiver.begin(), p.receiver.end());
    put_u64_word(out, 5 * 32);
    // Offsets count from the tuple's start. The message lies at 160, and options follow the
    // message's length word and padded bytes, so a 40-byte message puts options at 160 + 32 + 64 =
    // 256.
    put_u64_word(out, 5 * 32 + 32 + padded(p.message.size()));
    put_u64_word(out, p.pay_in_lz_token ? 1 : 0);
    put_dynamic(out, p.message);
    put_dynamic(out, p.options);
    return out;
}

std::variant<Address, DefiError> endpoint_address(const std::string& endpoint) {
    auto a = parse_address(endpoint);
    if (auto* f = std::get_if<Fault>(&a)) return DefiError::config("invalid endpoint: " + f->text);
    return std::get<Address>(a);
}

namespace {

kelvo_net::Task<Outcome<U256>> quote(RpcClient& client, const std::string& endpoint_text, const Address& endpoint,
                                     const MessagingParamsInput& params, const Address& sender) {
    auto r = co_await client.call(endpoint, call_data(kQuoteSelector, params, sender));
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return client.wrap_rpc_error(*f);
    const Bytes& out = std::get<Bytes>(r);
    // MessagingFee(nativeFee, lzTokenFee): two words.
    if (out.size() < 64) co_return DefiError::contract(endpoint_text, "quote", "decode: " + std::string(abi::kOverrun));
    // Only the first word, the native fee, is returned; the second word is not.
    co_return U256::from_be(out.data());
}

}  // namespace

kelvo_net::Task<Outcome<U256>> estimate_fee(BridgeManager manager, ProviderConfig provider, MessagingParamsInput params,
                                            CancelPtr cancel) {
    auto endpoint = endpoint_address(manager.config.endpoint);
    if (auto* e = std::get_if<DefiError>(&endpoint)) co_return std::move(*e);
    auto made = RpcClient::connect(provider, std::move(cancel));
    if (auto* fault = std::get_if<std::string>(&made)) co_return DefiError::config("invalid url: " + *fault);
    co_return co_await quote(std::get<RpcClient>(made), manager.config.endpoint, std::get<Address>(endpoint), params,
                             Address{});
}

kelvo_net::Task<Outcome<Receipt>> bridge_tokens(BridgeManager manager, LocalSigner signer,
                                                        ProviderConfig provider, Chain dst_chain,
                                                        MessagingParamsInput params, CancelPtr cancel) {
    // The destination is checked before the endpoint text is parsed or any connection is made.
    if (!manager.is_supported(dst_chain)) co_return DefiError::unsupported_chain(kelvo_defi::chain_id(dst_chain));
    auto endpoint = endpoint_address(manager.config.endpoint);
    if (auto* e = std::get_if<DefiError>(&endpoint)) co_return std::move(*e);
    auto made = RpcClient::connect(provider, std::move(cancel));
    if (auto* fault = std::get_if<std::string>(&made)) co_return DefiError::config("invalid url: " + *fault);
    RpcClient& client = std::get<RpcClient>(made);
    const Address& to = std::get<Address>(endpoint);

    auto fee = co_await quote(client, manager.config.endpoint, to, params, signer.address());
    if (auto* e = std::get_if<DefiError>(&fee)) co_return std::move(*e);
    if (auto* v = std::get_if<ValueFailure>(&fee)) co_return std::move(*v);

    SendOptions options;
    const uint64_t secs = manager.config.timeout_secs;
    // Converts seconds to milliseconds. Above one billion seconds the wait is held at 10^12 ms, so
    // the product stays bounded. The default 300 gives 300000 ms.
    options.receipt_timeout = std::chrono::milliseconds(secs > 1'000'000'000 ? 1'000'000'000'000ull : secs * 1000);
    options.timeout_secs_shown = secs;
    co_return co_await send_and_wait(client, signer, to, std::get<U256>(fee),
                                             call_data(kSendSelector, params, signer.address()), options);
}

}  // namespace kelvo_defi::bridge
