/*
 * Batches ERC-20 balance reads into one aggregate3 call. balance_of_batch parses the holders, and
 * balance_calls builds one balanceOf call per holder against the same token. aggregate3 encodes
 * the calls, sends them to kMulticall3 and decodes the reply, and balances_from turns the results
 * into amounts. Aggregate3Reply keeps the reply bytes next to the results because each result is a
 * span into those bytes.
 */
#include "defi/evm/multicall.hpp"

#include <cctype>

namespace kelvo_defi::evm {

namespace {
constexpr std::array<uint8_t, 4> kBalanceOf = {0x70, 0xa0, 0x82, 0x31};

// A reply with more or fewer results than calls would pair results with the wrong calls.
DefiError count_mismatch(size_t calls, size_t got) {
    return DefiError::contract(std::string(kMulticall3), "aggregate3",
                               "expected " + std::to_string(calls) + " results, got " + std::to_string(got));
}
}

kelvo_net::Task<Outcome<Aggregate3Reply>> aggregate3(ProviderConfig config, std::vector<Call3> calls,
                                                     CancelPtr cancel) {
    Address contract = std::get<Address>(parse_address(kMulticall3));
    // The URL is checked before any target, so when both the URL and a target are bad, the URL
    // error is the one reported.
    auto made = RpcClient::connect(config, std::move(cancel));
    if (auto* fault = std::get_if<std::string>(&made)) co_return DefiError::config("invalid url: " + *fault);
    RpcClient& client = std::get<RpcClient>(made);
    std::vector<abi::Call3> encoded;
    encoded.reserve(calls.size());
    for (Call3& c : calls) {
        auto target = parse_address(c.target);
        if (auto* f = std::get_if<Fault>(&target))
            co_return DefiError::config("invalid target " + c.target + ": " + f->text);
        // call_data is moved out of the coroutine's own copy of the calls, while the target texts
        // stay in place for error messages.
        encoded.push_back(abi::Call3{std::get<Address>(target), c.allow_failure, std::move(c.call_data)});
    }
    auto r = co_await client.call(contract, abi::encode_aggregate3(encoded));
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return client.wrap_rpc_error(*f);
    Aggregate3Reply out;
    // The reply is stored in the returned struct before decoding, so the spans point into the
    // buffer that goes back to the caller; moving a vector keeps its heap storage, so the spans
    // survive the final move.
    out.reply = std::get<Bytes>(std::move(r));
    auto results = abi::decode_aggregate3(out.reply, encoded.size());
    if (auto* f = std::get_if<Fault>(&results))
        co_return DefiError::contract(std::string(kMulticall3), "aggregate3", "decode: " + f->text);
    if (auto* m = std::get_if<abi::CountMismatch>(&results)) co_return count_mismatch(encoded.size(), m->got);
    out.results = std::get<std::vector<abi::CallResult>>(std::move(results));
    co_return std::move(out);
}

std::vector<Call3> balance_calls(std::string_view token, const std::vector<Address>& holders) {
    std::string target(token);
    // The token text is lowered before it is stored; parse_address later accepts either case.
    for (char& c : target) c = (char)std::tolower((unsigned char)c);
    std::vector<Call3> calls;
    calls.reserve(holders.size());
    for (const Address& h : holders) calls.push_back(Call3{target, abi::call_with_address(kBalanceOf, h), false});
    return calls;
}

Outcome<std::vector<U256>> balances_from(const std::vector<abi::CallResult>& results, size_t holders,
                                         const std::string& token) {
    // The count is checked again here because balances_from takes its results and holder count as
    // separate arguments.
    if (results.size() != holders) return count_mismatch(holders, results.size());
    std::vector<U256> out;
    out.reserve(results.size());
    for (const abi::CallResult& r : results) {
        // One reverted call fails the whole batch instead of giving a partial list.
        if (!r.success) return DefiError::contract(token, "balanceOf", "multicall strict call reverted");
        if (r.return_data.size() < 32)
            return DefiError::contract(token, "balanceOf",
                                       "output too short: " + std::to_string(r.return_data.size()) + " bytes");
        out.push_back(U256::from_be(r.return_data.data()));
    }
    return out;
}

kelvo_net::Task<Outcome<std::vector<U256>>> balance_of_batch(ProviderConfig config, std::string token,
                                                             std::vector<std::string> holder_texts,
                                                             CancelPtr cancel) {
    std::vector<Address> holders;
    holders.reserve(holder_texts.size());
    for (const std::string& h : holder_texts) {
        auto a = parse_address(h);
        // A bad holder text becomes a ValueFailure, reaching Python as ValueError, whereas
        // balance_of reports a bad holder as a config error.
        if (auto* f = std::get_if<Fault>(&a)) co_return ValueFailure{"invalid holder " + h + ": " + f->text};
        holders.push_back(std::get<Address>(a));
    }
    auto r = co_await aggregate3(std::move(config), balance_calls(token, holders), std::move(cancel));
    // Errors from aggregate3 are passed on unchanged; only a successful reply reaches
    // balances_from.
    if (auto* e = std::get_if<DefiError>(&r)) co_return std::move(*e);
    if (auto* v = std::get_if<ValueFailure>(&r)) co_return std::move(*v);
    co_return balances_from(std::get<0>(r).results, holders.size(), token);
}

}  // namespace kelvo_defi::evm
