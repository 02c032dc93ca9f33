/*
 * Encodes a single-pool exact-input quote for the quoter contract, runs it with eth_call and
 * returns the first word of the result. Texts from the caller are parsed first and reported as
 * value failures. A bad quoter address, provider URL or fee is reported as a configuration error.
 */
#include "defi/dex/uniswap.hpp"

#include <cstring>

namespace kelvo_defi::dex {

using namespace kelvo_defi::evm;

// The chain argument is ignored, so every chain gets the same four addresses.
UniswapV3Contracts UniswapV3Contracts::for_chain(Chain) {
    return UniswapV3Contracts{"0x1F98431c8aD98523631AE4a59f267346ea31F984", std::string(kSwapRouter02),
                              "0xC36442b4a4522E871399CD717aBDD847Ab11FE88", std::string(kQuoterV2)};
}

Bytes quote_call_data(const Address& token_in, const Address& token_out, const U256& amount_in, uint32_t fee) {
    Bytes out(4 + 5 * 32, 0);
    const uint8_t sel[4] = {0xc6, 0xa5, 0x02, 0x6a};
    std::memcpy(out.data(), sel, 4);
    // Each argument fills a 32-byte word after the 4-byte selector. An address takes the last 20
    // bytes of its word, so token_in starts at 4 + 12.
    std::memcpy(out.data() + 4 + 12, token_in.data(), 20);
    std::memcpy(out.data() + 36 + 12, token_out.data(), 20);
    amount_in.to_be(out.data() + 68);
    // The fee word spans bytes 100 to 131. A 24-bit fee takes its last three bytes, high byte
    // first.
    out[129] = (uint8_t)(fee >> 16);
    out[130] = (uint8_t)(fee >> 8);
    out[131] = (uint8_t)fee;
    return out;  // bytes 132..163: price limit 0
}

kelvo_net::Task<Outcome<U256>> quote_exact_input_single(V3Quoter q, std::string token_in_text,
                                                        std::string token_out_text, std::string amount_text,
                                                        uint32_t fee, CancelPtr cancel) {
    auto token_in = parse_address(token_in_text);
    if (auto* f = std::get_if<Fault>(&token_in)) co_return ValueFailure{"invalid token_in: " + f->text};
    auto token_out = parse_address(token_out_text);
    if (auto* f = std::get_if<Fault>(&token_out)) co_return ValueFailure{"invalid token_out: " + f->text};
    auto amount = U256::parse(amount_text);
    if (auto* f = std::get_if<Fault>(&amount)) co_return ValueFailure{"invalid amount_in: " + f->text};
    auto quoter = parse_address(q.address);
    if (auto* f = std::get_if<Fault>(&quoter)) co_return DefiError::config("invalid quoter address: " + f->text);
    auto made = RpcClient::connect(q.config, std::move(cancel));
    if (auto* fault = std::get_if<std::string>(&made)) co_return DefiError::config("invalid url: " + *fault);
    RpcClient& client = std::get<RpcClient>(made);
    // This check runs only after the connection is made; a fee of 1 << 24 or more would not fit
    // the three bytes written for it.
    if (fee >= (1u << 24)) co_return DefiError::config("fee out of range: Value is too large for Uint<24>");
    auto r = co_await client.call(std::get<Address>(quoter),
                                  quote_call_data(std::get<Address>(token_in), std::get<Address>(token_out),
                                                  std::get<U256>(amount), fee));
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return client.wrap_rpc_error(*f);
    const Bytes& out = std::get<Bytes>(r);
    // Return data shorter than 32 bytes cannot hold the amount.
    if (out.size() < 32)
        co_return DefiError::contract(q.address, "quoteExactInputSingle", "decode: " + std::string(abi::kOverrun));
    co_return U256::from_be(out.data());
}

}  // namespace kelvo_defi::dex
