/*
 * Runs the Keccak sponge around nettle's permutation. Full 136-byte blocks are XORed into the
 * state as little-endian lanes and permuted, and the remainder is padded into one last block. The
 * first 32 bytes of the state are then read out. selector and checksum_address are both built on
 * keccak256.
 */
#include "defi/evm/keccak.hpp"

#include <nettle/sha3.h>

#include <cstring>

namespace kelvo_defi::evm {

namespace {

constexpr size_t kRate = 136;  // 1600 - 2 * 256 bits

void absorb_block(sha3_state& st, const uint8_t* block) {
    // Only the first 17 lanes (the rate) take input; the other eight are the capacity and change
    // only through the permutation.
    for (size_t i = 0; i < kRate / 8; ++i) {
        uint64_t lane = 0;
        for (int k = 7; k >= 0; --k) lane = (lane << 8) | block[i * 8 + (size_t)k];  // lanes are little-endian
        st.a[i] ^= lane;
    }
    sha3_permute(&st);
}

}  // namespace

Hash32 keccak256(const uint8_t* data, size_t n) {
    sha3_state st;
    std::memset(&st, 0, sizeof st);
    while (n >= kRate) {
        absorb_block(st, data);
        data += kRate;
        n -= kRate;
    }
    // Even an empty or block-aligned input gets a final padded block. With 135 leftover bytes both
    // padding bits fall on the last byte, which becomes 0x81.
    uint8_t last[kRate] = {};
    std::memcpy(last, data, n);
    last[n] ^= 0x01;          // Keccak padding: 0x01 ... 0x80
    last[kRate - 1] ^= 0x80;
    absorb_block(st, last);
    Hash32 out;
    for (size_t i = 0; i < 4; ++i)
        for (size_t k = 0; k < 8; ++k) out[i * 8 + k] = (uint8_t)(st.a[i] >> (8 * k));
    return out;
}

std::array<uint8_t, 4> selector(std::string_view signature) {
    Hash32 h = keccak256(signature);
    return {h[0], h[1], h[2], h[3]};
}

std::string checksum_address(const Address& a) {
    std::string hex = hex_encode(a.data(), a.size());  // "0x" + lower case
    Hash32 h = keccak256(std::string_view(hex).substr(2));
    for (size_t i = 0; i < 40; ++i) {
        char& c = hex[2 + i];
        uint8_t nibble = (i % 2 == 0) ? (h[i / 2] >> 4) : (h[i / 2] & 15);
        if (c >= 'a' && c <= 'f' && nibble >= 8) c = (char)(c - 'a' + 'A');
    }
    return hex;
}

}  // namespace kelvo_defi::evm
