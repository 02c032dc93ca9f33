/*
 * Carries out the three reads of an Erc20Client. Each coroutine first answers from the client's
 * preset fields when it can. Otherwise it parses the stored token address, opens an RpcClient from
 * the config and sends one call with a four-byte selector. TokenInfo::with_known_token lowers the
 * address and fills symbol and decimals from a fixed table on an exact match. Failures come back
 * as DefiError values: bad addresses and URLs as config errors, transport failures through
 * wrap_rpc_error, and short or malformed replies as contract errors naming the token and method.
 */
#include "defi/evm/erc20.hpp"

#include <cctype>

namespace kelvo_defi::evm {

namespace {

struct Preset {
    const char* address;
    const char* symbol;
    uint8_t decimals;
};

// Entries are in lower case because with_known_token compares them with the lowered input, so any
// letter case of a listed address matches.
constexpr Preset kPresets[] = {
    {"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "USDC", 6},
    {"0xdac17f958d2ee523a2206206994597c13d831ec7", "USDT", 6},
    {"0x6b175474e89094c44da98b954eedeac495271d0f", "DAI", 18},
    {"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2", "WETH", 18},
};

constexpr std::array<uint8_t, 4> kDecimals = {0x31, 0x3c, 0xe5, 0x67};
constexpr std::array<uint8_t, 4> kSymbol = {0x95, 0xd8, 0x9b, 0x41};
constexpr std::array<uint8_t, 4> kBalanceOf = {0x70, 0xa0, 0x82, 0x31};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

}  // namespace

TokenInfo TokenInfo::with_known_token(std::string_view address) {
    TokenInfo t;
    t.address = lower(address);
    // The loop has no break, but the entries have distinct addresses, so at most one of them
    // matches.
    for (const Preset& p : kPresets) {
        if (t.address == p.address) {
            t.symbol = p.symbol;
            t.decimals = p.decimals;
        }
    }
    return t;
}

Erc20Client Erc20Client::make(std::string_view address, ProviderConfig config) {
    return Erc20Client{std::move(config), TokenInfo::with_known_token(address)};
}

// The client is taken by value, so the coroutine frame holds its own copy across the suspension at
// co_await. A preset decimals value returns at once, with no address check and no request.
kelvo_net::Task<Outcome<uint8_t>> decimals(Erc20Client c, CancelPtr cancel) {
    if (c.info.decimals) co_return *c.info.decimals;
    // The address is only parsed here, so a malformed token address without a preset surfaces as a
    // config error on first use.
    auto token = parse_address(c.info.address);
    if (auto* f = std::get_if<Fault>(&token)) co_return DefiError::config("invalid token address: " + f->text);
    auto made = RpcClient::connect(c.config, std::move(cancel));
    if (auto* fault = std::get_if<std::string>(&made)) co_return DefiError::config("invalid url: " + *fault);
    RpcClient& client = std::get<RpcClient>(made);
    Bytes data(kDecimals.begin(), kDecimals.end());
    auto r = co_await client.call(std::get<Address>(token), std::move(data));
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return client.wrap_rpc_error(*f);
    const Bytes& out = std::get<Bytes>(r);
    // Only the first word is read; a reply longer than 32 bytes is accepted and the rest is
    // ignored.
    if (out.size() < 32)
        co_return DefiError::contract(c.info.address, "decimals", "output too short: " + std::to_string(out.size()) + " bytes");
    // The whole word is the value: anything above 255 is not a decimals count (keeping only its last byte would
    // scale every amount wrongly).
    U256 v = U256::from_be(out.data());
    // A word holding 256 fails with "decimals out of range: 256". A word holding 255 passes, and
    // the cast keeps the low byte of limb 0, which is then the whole value.
    if (!v.fits(8)) co_return DefiError::contract(c.info.address, "decimals", "decimals out of range: " + v.to_decimal());
    co_return (uint8_t)v.limb[0];
}

kelvo_net::Task<Outcome<std::string>> symbol(Erc20Client c, CancelPtr cancel) {
    if (c.info.symbol) co_return *c.info.symbol;
    auto token = parse_address(c.info.address);
    if (auto* f = std::get_if<Fault>(&token)) co_return DefiError::config("invalid token address: " + f->text);
    auto made = RpcClient::connect(c.config, std::move(cancel));
    if (auto* fault = std::get_if<std::string>(&made)) co_return DefiError::config("invalid url: " + *fault);
    RpcClient& client = std::get<RpcClient>(made);
    Bytes data(kSymbol.begin(), kSymbol.end());
    auto r = co_await client.call(std::get<Address>(token), std::move(data));
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return client.wrap_rpc_error(*f);
    // The reply must be an ABI string; its bytes are decoded lossily, so invalid UTF-8 in a symbol
    // becomes U+FFFD rather than an error.
    auto text = abi::decode_string(std::get<Bytes>(r));
    if (auto* f = std::get_if<Fault>(&text)) co_return DefiError::contract(c.info.address, "symbol", "decode: " + f->text);
    co_return std::get<std::string>(std::move(text));
}

// Balances have no preset, so a request is always made. The token is parsed before the holder, and
// each failure names which of the two was bad.
kelvo_net::Task<Outcome<U256>> balance_of(Erc20Client c, std::string holder_text, CancelPtr cancel) {
    auto token = parse_address(c.info.address);
    if (auto* f = std::get_if<Fault>(&token)) co_return DefiError::config("invalid token: " + f->text);
    auto holder = parse_address(holder_text);
    if (auto* f = std::get_if<Fault>(&holder)) co_return DefiError::config("invalid holder: " + f->text);
    auto made = RpcClient::connect(c.config, std::move(cancel));
    if (auto* fault = std::get_if<std::string>(&made)) co_return DefiError::config("invalid url: " + *fault);
    RpcClient& client = std::get<RpcClient>(made);
    auto r = co_await client.call(std::get<Address>(token), abi::call_with_address(kBalanceOf, std::get<Address>(holder)));
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return client.wrap_rpc_error(*f);
    const Bytes& out = std::get<Bytes>(r);
    // A short reply reports the ABI decoder's overrun text; otherwise the whole first word is
    // returned as the balance.
    if (out.size() < 32)
        co_return DefiError::contract(c.info.address, "balanceOf", "decode: " + std::string(abi::kOverrun));
    co_return U256::from_be(out.data());
}

}  // namespace kelvo_defi::evm
