// The byte-level pieces of talking to EVM contracts: unsigned 256-bit amounts, 20-byte addresses from hex text, and
// the ABI encodings this component sends and reads. Everything read from a node is untrusted: every offset, length
// and count is checked against the reply before use, so nothing reads past the reply or allocates from a claimed
// length, and amounts stay exact 256-bit integers end to end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_defi::evm {

using Bytes = std::vector<uint8_t>;
using Address = std::array<uint8_t, 20>;

// The text of a parse or decode failure.
struct Fault {
    std::string text;
};

// Unsigned 256-bit integer; limbs are little-endian (limb[0] holds the lowest 64 bits).
struct U256 {
    std::array<uint64_t, 4> limb{};

    static U256 from_u64(uint64_t v) { return U256{{v, 0, 0, 0}}; }
    // 32 bytes, big-endian.
    static U256 from_be(const uint8_t* bytes32);
    void to_be(uint8_t* out32) const;
    bool is_zero() const { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
    // Whether the value fits `bits` bits.
    bool fits(unsigned bits) const;
    friend bool operator==(const U256&, const U256&) = default;

    // Decimal digits, no sign, no leading zeros, "0" for zero.
    std::string to_decimal() const;
    // Decimal digits, or base 16, 8 or 2 after "0x"/"0X", "0o"/"0O", "0b"/"0B"; "_" is skipped anywhere after the
    // prefix. On failure the parser's text: "invalid digit: {c}", "digit {d} is out of range for base {b}",
    // "the value is too large to fit the target type", "cannot parse integer from empty string".
    static std::variant<U256, Fault> parse(std::string_view text);
};

// 20 address bytes from 40 hex digits in any case after an optional "0x"/"0X". A text of odd length is refused first.
// Failure texts: "odd number of digits", "invalid string length", "invalid character '{c}' at position {i}" (the
// position counted after the prefix).
std::variant<Address, Fault> parse_address(std::string_view text);

// "0x" and two lower-case hex digits per byte.
std::string hex_encode(const uint8_t* data, size_t n);
inline std::string hex_encode(const Bytes& b) { return hex_encode(b.data(), b.size()); }
// Bytes from even-length hex after an optional "0x"; nullopt when the text is not that.
std::optional<Bytes> hex_decode(std::string_view text);

// The text of invalid UTF-8 with each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(const uint8_t* data, size_t n);

}  // namespace kelvo_defi::evm

// Contract ABI encoding and decoding.
namespace kelvo_defi::abi {

inline constexpr std::string_view kOverrun = "ABI decoding failed: buffer overrun while deserializing";

// selector ++ one 32-byte word holding the address (12 zero bytes, then the 20 address bytes).
evm::Bytes call_with_address(const std::array<uint8_t, 4>& selector, const evm::Address& a);
// Appends `v` as one big-endian word.
void put_word(evm::Bytes& out, const evm::U256& v);

// One ABI-encoded dynamic `string` at the start of `reply`. On failure the decoder's text.
std::variant<std::string, evm::Fault> decode_string(const evm::Bytes& reply);

struct Call3 {
    evm::Address target;
    bool allow_failure = false;
    evm::Bytes call_data;
};
// One result of aggregate3, viewed in the reply it was decoded from: a reply may point every entry at the same large
// blob, so nothing is copied.
struct CallResult {
    bool success = false;
    std::span<const uint8_t> return_data;
};

// A reply whose result count is not the number of calls made.
struct CountMismatch {
    size_t got = 0;
};

// Call data of `aggregate3((address,bool,bytes)[])`: selector 82ad56cb, then the standard encoding of the array.
evm::Bytes encode_aggregate3(const std::vector<Call3>& calls);
// The `(bool,bytes)[]` reply of aggregate3 to `expected` calls; the results view `reply`. The count is checked
// before any entry is read. On failure the decoder's text, or the count found.
std::variant<std::vector<CallResult>, evm::Fault, CountMismatch> decode_aggregate3(const evm::Bytes& reply,
                                                                                   size_t expected);

}  // namespace kelvo_defi::abi
