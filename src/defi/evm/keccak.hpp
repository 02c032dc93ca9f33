// Keccak-256 as Ethereum uses it (the original Keccak padding, not SHA3-256), and EIP-55 checksummed address text.
// Built on nettle's Keccak-f[1600] permutation: nettle 3.8 offers the permutation and SHA3 with its 0x06 domain
// padding, but no Keccak-256 with the 0x01 padding Ethereum needs, so only the sponge around the permutation
// (absorb at rate 136 bytes, pad, squeeze 32 bytes) is written here.
#pragma once

#include "defi/evm/abi.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo_defi::evm {

using Hash32 = std::array<uint8_t, 32>;

Hash32 keccak256(const uint8_t* data, size_t n);
inline Hash32 keccak256(std::string_view s) { return keccak256(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The first four bytes of keccak256(signature), e.g. "balanceOf(address)" -> 70a08231.
std::array<uint8_t, 4> selector(std::string_view signature);

// "0x" + 40 hex digits with the EIP-55 letter case.
std::string checksum_address(const Address& a);

}  // namespace kelvo_defi::evm
