/*
 * Implements the integer, hex and ABI helpers declared in abi.hpp. U256 is worked on as four
 * 64-bit little-endian limbs with 128-bit intermediates, and parse, to_decimal and the ABI code
 * build on from_be, to_be and the local mul_add and div_small. Hex text for both addresses and raw
 * bytes goes through hex_value, and quoted_char only renders a bad character for parse_address's
 * fault text. The aggregate3 encoder fills one reserved buffer. The decoders check every offset
 * with word_size before touching the reply and return spans into it, so decoded results are usable
 * only while that reply lives.
 */
#include "defi/evm/abi.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kelvo_defi::evm {

// ---- U256 ----

U256 U256::from_be(const uint8_t* b) {
    // Limb 0 comes from the last eight bytes and limb 3 from the first, so byte 0 of the input is
    // the most significant; the caller must supply 32 readable bytes.
    U256 v;
    for (int l = 0; l < 4; ++l) {
        uint64_t x = 0;
        const uint8_t* p = b + (3 - l) * 8;
        for (int k = 0; k < 8; ++k) x = (x << 8) | p[k];
        v.limb[l] = x;
    }
    return v;
}

// Mirror of from_be: each limb is written from its lowest byte backwards into its eight-byte slot,
// with limb 3 going into bytes 0..7.
void U256::to_be(uint8_t* out) const {
    for (int l = 0; l < 4; ++l) {
        uint64_t x = limb[l];
        uint8_t* p = out + (3 - l) * 8;
        for (int k = 7; k >= 0; --k) {
            p[k] = (uint8_t)x;
            x >>= 8;
        }
    }
}

// Each limb is tested against a mask of the bits it may still hold, and limbs lying wholly below
// `bits` are skipped. For bits = 8, limb 0 may use only 0xff and limbs 1..3 must be zero, so 255
// fits and 256 does not; the bits <= lo branch keeps the shift count below 64.
bool U256::fits(unsigned bits) const {
    for (unsigned l = 0; l < 4; ++l) {
        unsigned lo = l * 64;
        if (bits >= lo + 64) continue;
        uint64_t allowed = bits <= lo ? 0 : (~uint64_t{0} >> (64 - (bits - lo)));
        if (limb[l] & ~allowed) return false;
    }
    return true;
}

namespace {

// v = v * m + a; false on overflow past 256 bits.
bool mul_add(U256& v, uint64_t m, uint64_t a) {
    // Starting the carry at `a` folds the addition into the first limb; (2^64-1)^2 plus a 64-bit
    // carry still fits in 128 bits, so no partial product is lost.
    unsigned __int128 carry = a;
    for (int l = 0; l < 4; ++l) {
        unsigned __int128 t = (unsigned __int128)v.limb[l] * m + carry;
        v.limb[l] = (uint64_t)t;
        carry = t >> 64;
    }
    return carry == 0;
}

// v = v / d; returns the remainder.
uint64_t div_small(U256& v, uint64_t d) {
    // Working from the most significant limb down keeps rem below d, so each quotient limb fits 64
    // bits; d must be nonzero.
    unsigned __int128 rem = 0;
    for (int l = 3; l >= 0; --l) {
        unsigned __int128 cur = (rem << 64) | v.limb[l];
        v.limb[l] = (uint64_t)(cur / d);
        rem = cur % d;
    }
    return (uint64_t)rem;
}

}  // namespace

std::string U256::to_decimal() const {
    if (is_zero()) return "0";
    // Hot path of every balance: 19 digits per division by 10^19.
    constexpr uint64_t kChunk = 10000000000000000000ull;
    U256 v = *this;
    // 80 bytes hold the 78 digits of the largest 256-bit value; digits are filled from the end
    // backwards.
    char buf[80];
    size_t pos = sizeof buf;
    while (!v.is_zero()) {
        uint64_t r = div_small(v, kChunk);
        bool last = v.is_zero();
        // Inner chunks are padded to 19 digits with leading zeros, while the most significant
        // chunk stops after its last nonzero digit. For 10^19 the first division gives r = 0 with
        // v = 1 left, so nineteen '0's are written; the next gives r = 1 with v = 0, so the result
        // is "1" followed by nineteen zeros.
        for (int k = 0; k < 19 && (!last || r != 0); ++k) {
            buf[--pos] = (char)('0' + r % 10);
            r /= 10;
        }
    }
    return std::string(buf + pos, sizeof buf - pos);
}

std::variant<U256, Fault> U256::parse(std::string_view text) {
    // A prefix is only recognized when the text starts with '0' and has a second character, so "0"
    // and "07" stay decimal; a bare "0x" leaves an empty text and fails as empty.
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        char p = text[1];
        if (p == 'x' || p == 'X') base = 16;
        else if (p == 'o' || p == 'O') base = 8;
        else if (p == 'b' || p == 'B') base = 2;
        if (base != 10) text.remove_prefix(2);
    }
    U256 v;
    bool any = false;
    for (char ch : text) {
        unsigned d;
        // Letters map to 10..35 whatever the base, so 'g' in hex becomes digit 16 and is reported
        // as out of range rather than as an invalid digit.
        if (ch >= '0' && ch <= '9') d = (unsigned)(ch - '0');
        else if (ch >= 'a' && ch <= 'z') d = (unsigned)(ch - 'a') + 10;
        else if (ch >= 'A' && ch <= 'Z') d = (unsigned)(ch - 'A') + 10;
        else if (ch == '_') continue;
        else return Fault{"invalid digit: " + std::string(1, ch)};
        if (d >= base) return Fault{"digit " + std::to_string(d) + " is out of range for base " + std::to_string(base)};
        // Overflow is caught digit by digit through mul_add's final carry, so any value above
        // 2^256 - 1 fails as soon as it is reached.
        if (!mul_add(v, base, d)) return Fault{"the value is too large to fit the target type"};
        any = true;
    }
    // `any` is only set by a real digit, so a text of underscores alone, or a bare prefix, is
    // reported as empty.
    if (!any) return Fault{"cannot parse integer from empty string"};
    return v;
}

// ---- hex ----

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A byte shown as a quoted character: printable ASCII as itself, the usual escapes, other bytes as \u{..}.
std::string quoted_char(unsigned char c) {
    static const char* kHex = "0123456789abcdef";
    std::string out = "'";
    switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += (char)c;
            } else if (c >= 0xa0) {  // the byte read as a Latin-1 character
                out += (char)(0xC0 | (c >> 6));
                out += (char)(0x80 | (c & 0x3F));
            } else {
                out += "\\u{";
                if (c >= 0x10) out += kHex[c >> 4];
                out += kHex[c & 15];
                out += "}";
            }
    }
    out += "'";
    return out;
}

}  // namespace

std::variant<Address, Fault> parse_address(std::string_view text) {
    // Parity is tested on the whole text before the prefix is removed. The prefix has two
    // characters, so this is the parity of the digits, and a 41-digit text fails as odd rather
    // than as the wrong length.
    if (text.size() % 2 != 0) return Fault{"odd number of digits"};
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() != 40) return Fault{"invalid string length"};
    Address a;
    for (size_t i = 0; i < 40; i += 2) {
        int hi = hex_value((unsigned char)text[i]);
        // Positions count from the first digit after the prefix: in "0x12g4..." the 'g' is
        // reported at position 2.
        if (hi < 0) return Fault{"invalid character " + quoted_char((unsigned char)text[i]) + " at position " + std::to_string(i)};
        int lo = hex_value((unsigned char)text[i + 1]);
        if (lo < 0)
            return Fault{"invalid character " + quoted_char((unsigned char)text[i + 1]) + " at position " +
                         std::to_string(i + 1)};
        a[i / 2] = (uint8_t)(hi * 16 + lo);
    }
    return a;
}

std::string hex_encode(const uint8_t* data, size_t n) {
    static const char* kHex = "0123456789abcdef";
    // The size is fixed up front at two prefix characters plus two per byte, so n = 0 gives just
    // "0x".
    std::string out(2 + 2 * n, '\0');
    out[0] = '0';
    out[1] = 'x';
    for (size_t i = 0; i < n; ++i) {
        out[2 + 2 * i] = kHex[data[i] >> 4];
        out[3 + 2 * i] = kHex[data[i] & 15];
    }
    return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // An empty text or a bare "0x" decodes to zero bytes; an odd digit count or any non-hex
    // character gives nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = hex_value((unsigned char)text[2 * i]);
        int lo = hex_value((unsigned char)text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = (uint8_t)(hi * 16 + lo);
    }
    return out;
}

std::string utf8_lossy(const uint8_t* s, size_t n) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        uint8_t b = s[i];
        if (b < 0x80) {
            out += (char)b;
            ++i;
            continue;
        }
        size_t width;
        uint8_t lo = 0x80, hi = 0xBF;
        // lo and hi bound the second byte for each lead byte, which rules out overlong forms,
        // surrogates and values above U+10FFFF. Lead bytes C0, C1, F5..FF and stray continuation
        // bytes each become one U+FFFD.
        if (b >= 0xC2 && b <= 0xDF) width = 2;
        else if (b == 0xE0) width = 3, lo = 0xA0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) width = 3;
        else if (b == 0xED) width = 3, hi = 0x9F;
        else if (b == 0xF0) width = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) width = 4;
        else if (b == 0xF4) width = 4, hi = 0x8F;
        else {
            out += kReplacement;
            ++i;
            continue;
        }
        // The maximal valid prefix of the sequence is replaced as one unit.
        size_t j = i + 1;
        bool ok = j < n && s[j] >= lo && s[j] <= hi;
        if (ok) {
            ++j;
            while (j < i + width && j < n && s[j] >= 0x80 && s[j] <= 0xBF) ++j;
            ok = j == i + width;
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(s + i), width);
        } else {
            out += kReplacement;
        }
        // When a sequence breaks, i moves to the first byte that did not fit, so that byte is
        // examined again as a new start: E2 82 41 yields one U+FFFD followed by 'A'.
        i = j;
    }
    return out;
}

}  // namespace kelvo_defi::evm

// ---- ABI ----

namespace kelvo_defi::abi {

using evm::Address;
using evm::Bytes;
using evm::Fault;
using evm::U256;
using evm::utf8_lossy;

namespace {

constexpr size_t kWord = 32;

void put_u64(Bytes& out, uint64_t v) { put_word(out, U256::from_u64(v)); }

// The word at `pos` as an offset or length: nullopt when it does not fit the reply at all.
std::optional<size_t> word_size(const Bytes& r, size_t pos) {
    // The pos > size test runs first so the subtraction cannot wrap. A value needing more than 64
    // bits, or larger than the reply, is refused, which keeps later pos + len sums from
    // overflowing.
    if (pos > r.size() || r.size() - pos < kWord) return std::nullopt;
    U256 v = U256::from_be(r.data() + pos);
    if (v.limb[1] | v.limb[2] | v.limb[3]) return std::nullopt;
    if (v.limb[0] > r.size()) return std::nullopt;  // no offset or length can exceed the reply itself
    return (size_t)v.limb[0];
}

// The caller must already have checked that 32 bytes exist at pos; no bounds check is made here.
bool word_nonzero(const Bytes& r, size_t pos) {
    for (size_t k = 0; k < kWord; ++k)
        if (r[pos + k]) return true;
    return false;
}

// The `bytes` whose length word is at `pos`.
std::optional<Bytes> bytes_at(const Bytes& r, size_t pos) {
    auto len = word_size(r, pos);
    if (!len) return std::nullopt;
    // word_size succeeded, so pos + 32 <= r.size() and r.size() - start cannot wrap.
    size_t start = pos + kWord;
    if (*len > r.size() - start) return std::nullopt;
    return Bytes(r.begin() + (std::ptrdiff_t)start, r.begin() + (std::ptrdiff_t)(start + *len));
}

}  // namespace

void put_word(Bytes& out, const U256& v) {
    size_t at = out.size();
    out.resize(at + kWord);
    v.to_be(out.data() + at);
}

Bytes call_with_address(const std::array<uint8_t, 4>& selector, const Address& a) {
    // The buffer starts zeroed, so only the selector and the 20 address bytes at the end of the
    // word are copied.
    Bytes out(4 + kWord, 0);
    std::memcpy(out.data(), selector.data(), 4);
    std::memcpy(out.data() + 4 + 12, a.data(), 20);
    return out;
}

std::variant<std::string, Fault> decode_string(const Bytes& r) {
    // The first word is the offset of the string's length word, counted from the start of the
    // reply.
    auto off = word_size(r, 0);
    if (!off) return Fault{std::string(kOverrun)};
    auto b = bytes_at(r, *off);
    if (!b) return Fault{std::string(kOverrun)};
    return utf8_lossy(b->data(), b->size());
}

Bytes encode_aggregate3(const std::vector<Call3>& calls) {
    const size_t n = calls.size();
    // Reserved size: selector, array offset and length, one head word per call, then per call four
    // words (address, flag, data offset, data length) plus its data rounded up to 32 bytes.
    size_t total = 4 + 2 * kWord + n * kWord;
    for (const Call3& c : calls) total += 4 * kWord + (c.call_data.size() + kWord - 1) / kWord * kWord;
    Bytes out;
    out.reserve(total);
    const uint8_t sel[4] = {0x82, 0xad, 0x56, 0xcb};
    out.insert(out.end(), sel, sel + 4);
    put_u64(out, kWord);  // offset of the array
    put_u64(out, n);
    // With two calls of 36-byte data, each tuple is 4*32 + 64 = 192 bytes, so the offsets written
    // are 64 and 256.
    size_t offset = n * kWord;  // tuple offsets count from the first head word
    for (const Call3& c : calls) {
        put_u64(out, offset);
        offset += 4 * kWord + (c.call_data.size() + kWord - 1) / kWord * kWord;
    }
    for (const Call3& c : calls) {
        size_t at = out.size();
        out.resize(at + kWord, 0);
        std::memcpy(out.data() + at + 12, c.target.data(), 20);
        put_u64(out, c.allow_failure ? 1 : 0);
        put_u64(out, 3 * kWord);  // the bytes follow the tuple's three head words
        put_u64(out, c.call_data.size());
        out.insert(out.end(), c.call_data.begin(), c.call_data.end());
        // Pads the data to a multiple of 32: 36 bytes gets 28 zeros, and the outer % gives an
        // exact multiple, empty data included, no padding.
        out.resize(out.size() + (kWord - c.call_data.size() % kWord) % kWord, 0);
    }
    return out;
}

std::variant<std::vector<CallResult>, Fault, CountMismatch> decode_aggregate3(const Bytes& r, size_t expected) {
    const Fault overrun{std::string(kOverrun)};
    auto off = word_size(r, 0);
    if (!off) return overrun;
    auto n = word_size(r, *off);
    if (!n) return overrun;
    // A count that differs from the calls made comes back as its own variant, so the caller can
    // report both numbers instead of decoder text.
    if (*n != expected) return CountMismatch{*n};
    size_t base = *off + kWord;
    // Each element needs at least its head word: a claimed count beyond that is refused before any allocation.
    if (*n > (r.size() - base) / kWord) return overrun;
    std::vector<CallResult> out;
    out.reserve(*n);
    for (size_t i = 0; i < *n; ++i) {
        // Element offsets count from base; bounding eoff by r.size() - base keeps t inside the
        // reply.
        auto eoff = word_size(r, base + i * kWord);
        if (!eoff || *eoff > r.size() - base) return overrun;
        size_t t = base + *eoff;
        // The success flag and the data offset need two words at t before either is read.
        if (r.size() - t < 2 * kWord) return overrun;
        CallResult c;
        c.success = word_nonzero(r, t);
        auto boff = word_size(r, t + kWord);
        if (!boff || *boff > r.size() - t) return overrun;
        // The data offset is relative to the tuple start t.
        size_t at = t + *boff;
        auto len = word_size(r, at);
        // word_size already proved at + 32 <= r.size(), so subtracting kWord here cannot wrap.
        if (!len || *len > r.size() - at - kWord) return overrun;
        // The span points into `r`, so each result stays usable only while that buffer lives and
        // is not reallocated.
        c.return_data = std::span<const uint8_t>(r.data() + at + kWord, *len);
        out.push_back(c);
    }
    return out;
}

}  // namespace kelvo_defi::abi
