// ChaCha12 as a deterministic random generator for the Kernel SHAP coalition sampler: Bernstein's ChaCha block
// function with 12 rounds, a 256-bit key (the seed), a 64-bit block counter (state words 12 and 13) and a 64-bit
// nonce (words 14 and 15, here 0). The output stream is read as little-endian 32-bit words, block after block; a
// 64-bit draw takes two words, the first as the low half.
// Our own small core rather than a library: the sampler's exact output (rounds, counter layout, word order, the
// bounded draw) is part of the attributions' reproducibility, and the packaged cryptographic libraries offer only
// ChaCha20 with a 32-bit counter and a 96-bit nonce, not this generator.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo_explain::shap {

class ChaCha12 {
public:
    explicit ChaCha12(const std::array<uint8_t, 32>& seed, uint64_t nonce = 0);

    uint32_t next_u32();
    uint64_t next_u64();
    // Uniform in [0, range - 1] for range >= 1, by the widening multiply with a rejection zone: 32-bit draws when
    // range < 2^32, 64-bit draws otherwise.
    uint64_t below(uint64_t range);

private:
    void refill();

    std::array<uint32_t, 16> input_{};
    std::array<uint32_t, 16> block_{};
    unsigned index_ = 16;
};

}  // namespace kelvo_explain::shap
