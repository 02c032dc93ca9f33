// EVM access hot paths: a 1,000-holder balance batch (holder parsing and aggregate3 encoding; reply decoding and
// decimal balances), u256 text parsing and printing, address parsing and Keccak-256.
#include "defi/evm/abi.hpp"
#include "defi/evm/keccak.hpp"
#include "defi/evm/multicall.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kelvo_defi;
using namespace kelvo_defi::evm;
namespace eabi = kelvo_defi::abi;

namespace {

// Batch size for both batch benchmarks: holder_texts makes this many addresses, reply() encodes
// this many results, and decode_aggregate3 and balances_from are told to expect this count.
constexpr size_t kHolders = 1000;
// Token contract address text: every balanceOf call in the encode benchmark targets it, and the
// address and checksum benchmarks parse or hash it.
const std::string kToken = "0xA0b86991c6218b36c1d19d4a2e9eb0ce3606eB48";

// Builds distinct holder addresses as "0x" plus 40 zero-padded lowercase hex digits of i * 7919 +
// 1; buf holds 2 + 40 characters and the terminator, e.g. i = 1 gives 7920 = 0x1ef0, so 36 zeros
// then "1ef0".
std::vector<std::string> holder_texts() {
    std::vector<std::string> out;
    char buf[43];
    for (size_t i = 0; i < kHolders; ++i) {
        std::snprintf(buf, sizeof buf, "0x%040zx", i * 7919 + 1);
        out.emplace_back(buf);
    }
    return out;
}

// The node's aggregate3 reply for kHolders successful balanceOf calls with large balances.
Bytes reply() {
    std::vector<eabi::CallResult> rs(kHolders);
    Bytes out;
    // ABI head: the offset 32 to the dynamic result array, then its length.
    eabi::put_word(out, U256::from_u64(32));
    eabi::put_word(out, U256::from_u64(kHolders));
    // Offset of each result tuple: past the kHolders head words (32,000 bytes) plus 128 bytes
    // (four words) per earlier tuple, e.g. i = 2 gives 32,256.
    for (size_t i = 0; i < kHolders; ++i) eabi::put_word(out, U256::from_u64(kHolders * 32 + i * 128));
    for (size_t i = 0; i < kHolders; ++i) {
        // Each tuple is four words: success flag 1, offset 64 to its return data, data length 32,
        // then the balance word.
        eabi::put_word(out, U256::from_u64(1));
        eabi::put_word(out, U256::from_u64(64));
        eabi::put_word(out, U256::from_u64(32));
        // The limb holding ~0ull - i makes every holder's balance differ.
        eabi::put_word(out, U256{{~0ull - i, 12345, 0, 1}});
    }
    return out;
}

// One iteration is a whole 1,000-holder batch: address parsing, call building, re-parsing each
// call target, aggregate3 encoding and hex text, so items per second counts batches.
void BM_BatchEncode1000(benchmark::State& state) {
    auto texts = holder_texts();
    for (auto _ : state) {
        std::vector<Address> holders;
        holders.reserve(texts.size());
        for (const auto& t : texts) holders.push_back(std::get<Address>(parse_address(t)));
        auto calls = balance_calls(kToken, holders);
        std::vector<eabi::Call3> encoded;
        encoded.reserve(calls.size());
        for (auto& c : calls)
            encoded.push_back(eabi::Call3{std::get<Address>(parse_address(c.target)), false, std::move(c.call_data)});
        Bytes data = eabi::encode_aggregate3(encoded);
        std::string text = hex_encode(data);  // as it goes into the request
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BatchEncode1000);

// The reply's hex text is built once outside the loop; std::get throws if decoding yields the
// other variant alternative.
void BM_BatchDecode1000(benchmark::State& state) {
    std::string text = hex_encode(reply());
    for (auto _ : state) {
        Bytes bytes = *hex_decode(text);  // as it comes out of the reply
        auto results = std::get<std::vector<eabi::CallResult>>(eabi::decode_aggregate3(bytes, kHolders));
        auto balances = balances_from(results, kHolders, kToken);
        std::vector<std::string> out;
        out.reserve(kHolders);
        for (const U256& b : std::get<std::vector<U256>>(balances)) out.push_back(b.to_decimal());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BatchDecode1000);

void BM_U256Parse(benchmark::State& state) {
    const std::string text = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
    for (auto _ : state) benchmark::DoNotOptimize(U256::parse(text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_U256Parse);

void BM_U256ToDecimal(benchmark::State& state) {
    // All limbs set gives the largest U256, so to_decimal prints its longest output.
    U256 v{{~0ull, ~0ull, ~0ull, ~0ull}};
    for (auto _ : state) benchmark::DoNotOptimize(v.to_decimal());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_U256ToDecimal);

void BM_ParseAddress(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_address(kToken));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAddress);

// Parsing happens once before the loop, so only checksum_address is timed.
void BM_Keccak256Address(benchmark::State& state) {
    Address a = std::get<Address>(parse_address(kToken));
    for (auto _ : state) benchmark::DoNotOptimize(checksum_address(a));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Keccak256Address);

}  // namespace
