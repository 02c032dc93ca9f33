// BLAKE3 (unkeyed hash mode), for the audit chain's digests.
// Written here from the published BLAKE3 specification because neither Debian bookworm nor OpenSSL 3 packages a
// BLAKE3 library; tests compare it with an independent implementation over the official test-vector inputs.
// Portable scalar code: the compression function, 1024-byte chunks of 64-byte blocks, and the binary tree of parent
// nodes built with a stack of chaining values. Output is the first `out_len` bytes of the root's output stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvo_harness::blake3 {

class Hasher {
public:
    Hasher();
    void update(const void* data, size_t size);
    void update(std::string_view s) { update(s.data(), s.size()); }
    // Writes `out_len` bytes of output; the hasher may keep being updated afterwards.
    void finalize(uint8_t* out, size_t out_len) const;

private:
    struct ChunkState {
        std::array<uint32_t, 8> cv;
        uint64_t counter = 0;
        std::array<uint8_t, 64> block{};
        uint8_t block_len = 0;
        uint8_t blocks_compressed = 0;
        uint32_t flags = 0;
        size_t len() const { return 64 * size_t(blocks_compressed) + block_len; }
    };
    struct Output {
        std::array<uint32_t, 8> input_cv;
        std::array<uint32_t, 16> block_words;
        uint64_t counter;
        uint32_t block_len;
        uint32_t flags;
        std::array<uint32_t, 8> chaining_value() const;
        void root_bytes(uint8_t* out, size_t out_len) const;
    };

    static Output chunk_output(const ChunkState& c);
    static Output parent_output(const std::array<uint32_t, 8>& left, const std::array<uint32_t, 8>& right);
    void chunk_update(const uint8_t* data, size_t size);
    void push_cv(std::array<uint32_t, 8> cv, uint64_t total_chunks);

    ChunkState chunk_;
    std::array<std::array<uint32_t, 8>, 54> stack_{};  // enough for 2^54 chunks
    uint8_t stack_len_ = 0;
};

// The first `N` bytes of BLAKE3(data).
template <size_t N>
std::array<uint8_t, N> hash(std::string_view data) {
    Hasher h;
    h.update(data);
    std::array<uint8_t, N> out{};
    h.finalize(out.data(), N);
    return out;
}

}  // namespace kelvo_harness::blake3
