/*
 * Implements the hasher. update cuts input into 1024-byte chunks for chunk_update, which
 * compresses 64-byte blocks into the chunk's chaining value. Each finished chunk's value goes to
 * push_cv, which merges completed subtrees on a stack. finalize leaves the state unchanged: it
 * folds the open chunk up through the stack and expands the last node into root output. A full
 * block or chunk is compressed only once more input arrives, so the last one can still carry its
 * end or root flag.
 */
#include "harness/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace kelvo_harness::blake3 {

namespace {

constexpr std::array<uint32_t, 8> kIV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Domain flags ORed into a compression. Root is added only in root_bytes, after the tree has been
// folded.
constexpr uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr size_t kChunkLen = 1024, kBlockLen = 64;

// n is only ever 7, 8, 12 or 16, so both shifts stay within 0..31.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(uint32_t* s, int a, int b, int c, int d, uint32_t mx, uint32_t my) {
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

// The message word schedule of each of the seven rounds: the permutation applied 0..6 times.
constexpr std::array<std::array<uint8_t, 16>, 7> kSchedule = [] {
    // Row r is row r-1 reindexed through perm; for example s[1][0] = perm[0] = 2, so round 1
    // starts with message word 2.
    constexpr std::array<uint8_t, 16> perm = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    std::array<std::array<uint8_t, 16>, 7> s{};
    for (uint8_t i = 0; i < 16; ++i) s[0][i] = i;
    for (int r = 1; r < 7; ++r)
        for (int i = 0; i < 16; ++i) s[r][i] = s[r - 1][perm[i]];
    return s;
}();

// One round with its message schedule known at compile time, so every index is a constant and the state stays in
// registers (the hot loop of the hash; see bench/native/bench_harness.cpp).
template <size_t R>
inline void round(uint32_t* s, const std::array<uint32_t, 16>& m) {
    constexpr const std::array<uint8_t, 16>& r = kSchedule[R];
    // The first four calls mix the state's columns and the last four mix its diagonals.
    g(s, 0, 4, 8, 12, m[r[0]], m[r[1]]);
    g(s, 1, 5, 9, 13, m[r[2]], m[r[3]]);
    g(s, 2, 6, 10, 14, m[r[4]], m[r[5]]);
    g(s, 3, 7, 11, 15, m[r[6]], m[r[7]]);
    g(s, 0, 5, 10, 15, m[r[8]], m[r[9]]);
    g(s, 1, 6, 11, 12, m[r[10]], m[r[11]]);
    g(s, 2, 7, 8, 13, m[r[12]], m[r[13]]);
    g(s, 3, 4, 9, 14, m[r[14]], m[r[15]]);
}

template <size_t... R>
inline void all_rounds(uint32_t* s, const std::array<uint32_t, 16>& m, std::index_sequence<R...>) {
    (round<R>(s, m), ...);
}

// The full 16-word compression output.
std::array<uint32_t, 16> compress(const std::array<uint32_t, 8>& cv, const std::array<uint32_t, 16>& m,
                                  uint64_t counter, uint32_t block_len, uint32_t flags) {
    // State layout: the input chaining value, four IV words, the 64-bit counter low then high, the
    // block length, then the flags.
    uint32_t s[16] = {cv[0],  cv[1],  cv[2],  cv[3],  cv[4],           cv[5],                   cv[6],     cv[7],
                      kIV[0], kIV[1], kIV[2], kIV[3], uint32_t(counter), uint32_t(counter >> 32), block_len, flags};
    all_rounds(s, m, std::make_index_sequence<7>{});
    std::array<uint32_t, 16> out;
    // The first eight words form the chaining value; the second half, XORed with the input cv,
    // matters only as extra root output.
    for (int i = 0; i < 8; ++i) {
        out[i] = s[i] ^ s[i + 8];
        out[i + 8] = s[i + 8] ^ cv[i];
    }
    return out;
}

std::array<uint32_t, 16> words(const uint8_t* block) {
    std::array<uint32_t, 16> m;
    // On a little-endian host the memcpy gives the same words as the byte-wise load below.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(m.data(), block, 64);
        return m;
    }
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    return m;
}

std::array<uint32_t, 8> first8(const std::array<uint32_t, 16>& w) {
    std::array<uint32_t, 8> cv;
    std::copy_n(w.begin(), 8, cv.begin());
    return cv;
}

}  // namespace

std::array<uint32_t, 8> Hasher::Output::chaining_value() const {
    return first8(compress(input_cv, block_words, counter, block_len, flags));
}

void Hasher::Output::root_bytes(uint8_t* out, size_t out_len) const {
    uint64_t block_counter = 0;
    while (out_len > 0) {
        // Each 64 bytes of output come from one compression with its own output counter; a 16-byte
        // digest uses only the first four words of counter 0.
        std::array<uint32_t, 16> w = compress(input_cv, block_words, block_counter++, block_len, flags | kRoot);
        for (size_t i = 0; i < 16 && out_len > 0; ++i)
            for (int b = 0; b < 4 && out_len > 0; ++b, --out_len) *out++ = uint8_t(w[i] >> (8 * b));
    }
}

Hasher::Hasher() { chunk_.cv = kIV; }

Hasher::Output Hasher::chunk_output(const ChunkState& c) {
    // A chunk with a single block gets both the start and the end flag.
    uint32_t flags = c.flags | (c.blocks_compressed == 0 ? kChunkStart : 0) | kChunkEnd;
    return Output{c.cv, words(c.block.data()), c.counter, c.block_len, flags};
}

Hasher::Output Hasher::parent_output(const std::array<uint32_t, 8>& left, const std::array<uint32_t, 8>& right) {
    std::array<uint32_t, 16> m;
    std::copy(left.begin(), left.end(), m.begin());
    std::copy(right.begin(), right.end(), m.begin() + 8);
    // A parent's block is the left and right children's chaining values, compressed from the IV
    // with counter 0.
    return Output{kIV, m, 0, kBlockLen, kParent};
}

void Hasher::chunk_update(const uint8_t* data, size_t size) {
    // Whole blocks that are not the chunk's last are compressed straight from the input, without buffering.
    while (chunk_.block_len == 0 && size > kBlockLen) {
        uint32_t flags = chunk_.flags | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
        chunk_.cv = first8(compress(chunk_.cv, words(data), chunk_.counter, kBlockLen, flags));
        chunk_.blocks_compressed += 1;
        data += kBlockLen;
        size -= kBlockLen;
    }
    while (size > 0) {
        // A full buffered block is compressed only when more input follows: the last block ends the chunk.
        if (chunk_.block_len == kBlockLen) {
            uint32_t flags = chunk_.flags | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
            chunk_.cv = first8(compress(chunk_.cv, words(chunk_.block.data()), chunk_.counter, kBlockLen, flags));
            chunk_.blocks_compressed += 1;
            chunk_.block.fill(0);
            chunk_.block_len = 0;
        }
        size_t take = std::min(kBlockLen - chunk_.block_len, size);
        std::memcpy(chunk_.block.data() + chunk_.block_len, data, take);
        // block_len never exceeds 64, so it fits in uint8_t.
        chunk_.block_len = uint8_t(chunk_.block_len + take);
        data += take;
        size -= take;
    }
}

// Lazy merging: a completed subtree is merged into its parent as soon as its sibling completes.
void Hasher::push_cv(std::array<uint32_t, 8> cv, uint64_t total_chunks) {
    // total_chunks counts finished chunks, and each trailing zero bit is one completed pair. After
    // the 4th chunk (100 in binary) two merges leave a single stack entry.
    while ((total_chunks & 1) == 0) {
        cv = parent_output(stack_[--stack_len_], cv).chaining_value();
        total_chunks >>= 1;
    }
    stack_[stack_len_++] = cv;
}

void Hasher::update(const void* p, size_t size) {
    const auto* data = static_cast<const uint8_t*>(p);
    while (size > 0) {
        // A full chunk is finished only when more input follows (the last chunk may be the root).
        if (chunk_.len() == kChunkLen) {
            std::array<uint32_t, 8> cv = chunk_output(chunk_).chaining_value();
            // counter is the chunk's index, so the number of finished chunks is counter + 1.
            uint64_t total = chunk_.counter + 1;
            push_cv(cv, total);
            // The new chunk restarts from the IV and carries the next index as its counter.
            chunk_ = ChunkState{};
            chunk_.cv = kIV;
            chunk_.counter = total;
        }
        size_t take = std::min(kChunkLen - chunk_.len(), size);
        chunk_update(data, take);
        data += take;
        size -= take;
    }
}

void Hasher::finalize(uint8_t* out, size_t out_len) const {
    Output o = chunk_output(chunk_);
    // The stack top is the rightmost subtree, so nodes fold right to left. With an empty stack the
    // open chunk is the root: empty input gives one empty block flagged start, end and root.
    for (int i = stack_len_ - 1; i >= 0; --i) o = parent_output(stack_[size_t(i)], o.chaining_value());
    o.root_bytes(out, out_len);
}

}  // namespace kelvo_harness::blake3
