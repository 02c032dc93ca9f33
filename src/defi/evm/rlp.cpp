/*
 * Appends RLP encodings to a caller's buffer. Integers are cut to their minimal big-endian bytes
 * and written through put_bytes. put_bytes and put_list share one header writer that differs only
 * in its base byte: 0x80 for strings, 0xc0 for lists.
 */
#include "defi/evm/rlp.hpp"

namespace kelvo_defi::evm {

namespace {

// A length prefix: `short_base + len` below 56 bytes, else `long_base + len(len)` and the length's bytes.
void put_header(Bytes& out, uint8_t short_base, size_t len) {
    if (len < 56) {
        out.push_back((uint8_t)(short_base + len));
        return;
    }
    uint8_t be[8];
    int n = 0;
    // Collects the length's bytes from the least significant up; e.g. len 300 (0x012c) gives be =
    // {0x2c, 0x01}, n = 2, header 0x80 + 55 + 2 = 0xb9, then 0x01 0x2c.
    for (size_t v = len; v != 0; v >>= 8) be[n++] = (uint8_t)v;
    out.push_back((uint8_t)(short_base + 55 + n));
    while (n > 0) out.push_back(be[--n]);
}

}  // namespace

void put_bytes(Bytes& out, const uint8_t* data, size_t n) {
    if (n == 1 && data[0] < 0x80) {
        out.push_back(data[0]);
        return;
    }
    put_header(out, 0x80, n);
    out.insert(out.end(), data, data + n);
}

void put_uint(Bytes& out, uint64_t v) {
    uint8_t be[8];
    int n = 0;
    // Fills `be` from its end, so `be + 8 - n` is the first significant byte; v = 0 leaves n = 0
    // and encodes as the empty string 0x80.
    for (; v != 0; v >>= 8) be[7 - n++] = (uint8_t)v;
    put_bytes(out, be + 8 - n, (size_t)n);
}

void put_uint(Bytes& out, const U256& v) {
    uint8_t be[32];
    v.to_be(be);
    size_t skip = 0;
    while (skip < 32 && be[skip] == 0) ++skip;
    put_bytes(out, be + skip, 32 - skip);
}

void put_list(Bytes& out, const Bytes& payload) {
    put_header(out, 0xc0, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace kelvo_defi::evm
