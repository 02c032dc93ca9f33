/*
 * The constructor lays out the sixteen state words, refill turns them into one 16-word output
 * block and advances the counter, and each draw consumes words from that block, refilling after
 * the sixteenth.
 */
#include "explain/chacha.hpp"

#include <bit>

namespace kelvo_explain::shap {

namespace {

inline void quarter(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    a += b; d ^= a; d = std::rotl(d, 16);
    c += d; b ^= c; b = std::rotl(b, 12);
    a += b; d ^= a; d = std::rotl(d, 8);
    c += d; b ^= c; b = std::rotl(b, 7);
}

uint32_t load_le(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

ChaCha12::ChaCha12(const std::array<uint8_t, 32>& seed, uint64_t nonce) {
    input_[0] = 0x61707865;  // "expand 32-byte k"
    input_[1] = 0x3320646e;
    input_[2] = 0x79622d32;
    input_[3] = 0x6b206574;
    // The 32-byte seed becomes eight key words, each read little-endian from four consecutive
    // bytes.
    for (int i = 0; i < 8; ++i) input_[4 + i] = load_le(seed.data() + 4 * i);
    input_[12] = 0;
    input_[13] = 0;
    input_[14] = (uint32_t)nonce;
    input_[15] = (uint32_t)(nonce >> 32);
}

void ChaCha12::refill() {
    std::array<uint32_t, 16> x = input_;
    // Each pass is one column round followed by one diagonal round, so six passes give the twelve
    // rounds.
    for (int round = 0; round < 12; round += 2) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) block_[i] = x[i] + input_[i];
    if (++input_[12] == 0) ++input_[13];  // 64-bit block counter
    index_ = 0;
}

uint32_t ChaCha12::next_u32() {
    // index_ starts at 16, so the first draw refills before it reads.
    if (index_ >= 16) refill();
    return block_[index_++];
}

uint64_t ChaCha12::next_u64() {
    uint64_t lo = next_u32();
    uint64_t hi = next_u32();
    return lo | (hi << 32);
}

uint64_t ChaCha12::below(uint64_t range) {
    // Example: range 6 gives r << 29 = 0xC0000000 and zone 0xBFFFFFFF; a draw whose product has a
    // low word above the zone is retried, otherwise the high word, 0 to 5, is returned.
    if (range < (uint64_t{1} << 32)) {
        uint32_t r = (uint32_t)range;
        uint32_t zone = (r << std::countl_zero(r)) - 1;
        for (;;) {
            uint64_t m = (uint64_t)next_u32() * r;
            if ((uint32_t)m <= zone) return m >> 32;
        }
    }
    // Ranges of 2^32 and above do the same with 64-bit draws, each taking two words, and a 128-bit
    // product.
    uint64_t zone = (range << std::countl_zero(range)) - 1;
    for (;;) {
        unsigned __int128 m = (unsigned __int128)next_u64() * range;
        if ((uint64_t)m <= zone) return (uint64_t)(m >> 64);
    }
}

}  // namespace kelvo_explain::shap
