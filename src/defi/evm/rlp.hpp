// Recursive Length Prefix, the byte encoding of Ethereum transactions: byte strings, minimal big-endian integers and
// lists of already encoded items. Only encoding: this component writes transactions and never reads one back.
#pragma once

#include "defi/evm/abi.hpp"

#include <cstdint>

namespace kelvo_defi::evm {

// Appends one byte string.
void put_bytes(Bytes& out, const uint8_t* data, size_t n);
inline void put_bytes(Bytes& out, const Bytes& b) { put_bytes(out, b.data(), b.size()); }
// Appends an unsigned integer as its minimal big-endian bytes (zero is the empty string).
void put_uint(Bytes& out, uint64_t v);
void put_uint(Bytes& out, const U256& v);
// Appends the list header for a payload of `payload_len` bytes, then the payload.
void put_list(Bytes& out, const Bytes& payload);

}  // namespace kelvo_defi::evm
