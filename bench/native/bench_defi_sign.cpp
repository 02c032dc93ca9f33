// legend: EVM signing: one EIP-1559 transaction signed (RLP, Keccak-256, secp256k1 RFC 6979) and Keccak-256 of 32 B / 1 KiB; bench/defi_sign.py sets these beside eth-account and pycryptodome
// The fields match bench/defi_sign.py: chain 1, nonce 9, tip 1 gwei, max fee 20 gwei, gas 21000, 1 ether, and 356
// bytes of call data (a bridge send with a 64-byte message).
#include "defi/evm/keccak.hpp"
#include "defi/evm/signer.hpp"

#include <benchmark/benchmark.h>

using namespace kelvo_defi;
using namespace kelvo_defi::evm;

namespace {

const char* kKey = "0x4646464646464646464646464646464646464646464646464646464646464646";

void BM_SignEip1559(benchmark::State& state) {
    auto s = std::get<LocalSigner>(LocalSigner::from_hex(kKey, Chain::Ethereum));
    Eip1559Tx tx;
    tx.chain_id = 1;
    tx.nonce = 9;
    tx.max_priority_fee_per_gas = U256::from_u64(1'000'000'000);
    tx.max_fee_per_gas = U256::from_u64(20'000'000'000);
    tx.gas_limit = 21000;
    tx.to = std::get<Address>(parse_address("0x3535353535353535353535353535353535353535"));
    tx.value = U256::from_u64(1'000'000'000'000'000'000ull);
    for (int i = 0; i < 356; ++i) tx.input.push_back((uint8_t)i);
    for (auto _ : state) benchmark::DoNotOptimize(sign_transaction(s, tx));
}
BENCHMARK(BM_SignEip1559);

void BM_Keccak(benchmark::State& state) {
    Bytes data((size_t)state.range(0), 0xab);
    for (auto _ : state) benchmark::DoNotOptimize(keccak256(data.data(), data.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Keccak)->Arg(32)->Arg(1024);

}  // namespace
