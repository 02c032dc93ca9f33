/*
 * Produces time-ordered version-7 UUIDs from one mutex-guarded generator shared by the whole
 * process, formats and hashes them, and parses their text forms. The generator keeps the last
 * millisecond it used and a counter. On a new millisecond it reseeds the counter, and otherwise it
 * counts on, so ids keep rising even when the clock steps back. Parsing strips an optional urn or
 * brace wrapper, then reads either 32 bare hex digits or five hyphenated groups, and reports the
 * first fault it finds.
 */
#include "core/id/uuid.hpp"

#include <chrono>
#include <mutex>
#include <random>

namespace kelvo_core {

namespace {

// The 42 counter bits are split in two: the top 12 go into bytes 6–7 after the version nibble, and
// the low 30 go into bytes 8–11 after the two variant bits.
constexpr uint64_t kCounterBits = 42;
constexpr uint64_t kCounterMask = (1ULL << kCounterBits) - 1;

class V7Generator {
public:
    Uuid next() {
        std::lock_guard lock(mu_);
        uint64_t now = (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        if (now > last_ms_) {
            last_ms_ = now;
            // Seed with the top bit clear so that many increments fit within one millisecond.
            counter_ = rng_() & (kCounterMask >> 1);
        } else {
            // Same millisecond (or the clock went back): keep the order by counting on.
            if (++counter_ > kCounterMask) {
                // The counter is used up within this millisecond, so the generator borrows the
                // next millisecond; the new id still sorts after the previous one.
                ++last_ms_;
                counter_ = rng_() & (kCounterMask >> 1);
            }
        }
        uint64_t tail = rng_();
        Uuid u;
        auto& b = u.bytes;
        // The 48-bit timestamp is stored big-endian: byte 0 takes bits 47..40 and byte 5 takes
        // bits 7..0, so byte order matches time order.
        for (int i = 0; i < 6; ++i) b[i] = (uint8_t)(last_ms_ >> (40 - 8 * i));
        // Example: counter 0x40000001 gives hi12 = 1 and lo30 = 1; the OR with 0x70 and 0x80 below
        // then places version 7 and variant 10 above them.
        uint64_t hi12 = counter_ >> 30, lo30 = counter_ & ((1ULL << 30) - 1);
        b[6] = (uint8_t)(0x70 | (hi12 >> 8));
        b[7] = (uint8_t)hi12;
        b[8] = (uint8_t)(0x80 | (lo30 >> 24));
        b[9] = (uint8_t)(lo30 >> 16);
        b[10] = (uint8_t)(lo30 >> 8);
        b[11] = (uint8_t)lo30;
        for (int i = 0; i < 4; ++i) b[12 + i] = (uint8_t)(tail >> (8 * i));
        return u;
    }

private:
    std::mutex mu_;
    std::mt19937_64 rng_{std::random_device{}()};
    uint64_t last_ms_ = 0;
    uint64_t counter_ = 0;
};

V7Generator& generator() {
    static V7Generator g;
    return g;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

UuidParse fail(std::string message) {
    UuidParse p;
    p.error = std::move(message);
    return p;
}

std::string char_text(std::string_view s, size_t i) {
    // The whole UTF-8 sequence starting at byte i.
    size_t n = 1;
    unsigned char c = (unsigned char)s[i];
    // Lead-byte classes: 0xF0 and above starts four bytes, 0xE0 three, 0xC0 two; any other byte,
    // including a continuation byte, is taken alone.
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    return std::string(s.substr(i, n));
}

UuidParse invalid_char(std::string_view s, size_t i, size_t offset) {
    return fail("invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
                char_text(s, i) + "` at " + std::to_string(i + offset + 1));
}

}  // namespace

Uuid Uuid::now_v7() { return generator().next(); }

std::string Uuid::to_string() const {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 15]);
    }
    return out;
}

uint64_t Uuid::unix_millis() const {
    uint64_t ms = 0;
    for (int i = 0; i < 6; ++i) ms = (ms << 8) | bytes[i];
    return ms;
}

size_t UuidHash::operator()(const Uuid& u) const noexcept {
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
    uint64_t h = a * 0x9E3779B97F4A7C15ULL ^ (b + 0x632BE59BD9B4E019ULL + (a << 6) + (a >> 2));
    return (size_t)(h ^ (h >> 29));
}

UuidParse parse_uuid(std::string_view text) {
    std::string_view s = text;
    size_t offset = 0;
    // A wrapper is stripped only when the total length is exactly a hyphenated UUID plus that
    // wrapper (36 + 9 or 36 + 2); otherwise the text is read as it stands.
    if (s.size() == 45 && (s.substr(0, 9) == "urn:uuid:")) {
        s.remove_prefix(9);
        offset = 9;
    } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, 36);
        offset = 1;
    }
    UuidParse out;
    if (s.size() == 32) {
        for (size_t i = 0; i < 32; ++i)
            if (hex_value(s[i]) < 0) return invalid_char(s, i, offset);
        for (size_t i = 0; i < 16; ++i)
            out.value.bytes[i] = (uint8_t)(hex_value(s[2 * i]) << 4 | hex_value(s[2 * i + 1]));
        out.ok = true;
        return out;
    }
    // A length other than 36 that contains a hyphen still goes on to the checks below, which then
    // report the group count or group length fault.
    if (s.size() != 36) {
        if (s.find('-') == std::string_view::npos)
            return fail("invalid length: expected length 32 for simple format, found " + std::to_string(text.size()));
    }
    // Hyphenated form: five groups of 8-4-4-4-12 hex digits.
    static const size_t kGroupLen[5] = {8, 4, 4, 4, 12};
    size_t groups = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '-') ++groups;
        else if (hex_value(s[i]) < 0) return invalid_char(s, i, offset);
    }
    if (groups != 5) return fail("invalid group count: expected 5, found " + std::to_string(groups));
    size_t pos = 0, g = 0, byte = 0;
    while (g < 5) {
        size_t end = s.find('-', pos);
        if (end == std::string_view::npos) end = s.size();
        size_t len = end - pos;
        if (len != kGroupLen[g])
            return fail("invalid group length in group " + std::to_string(g) + ": expected " +
                        std::to_string(kGroupLen[g]) + ", found " + std::to_string(len));
        // Every group length is even, so each pair of hex digits fills one byte, and the five
        // groups fill exactly 4 + 2 + 2 + 2 + 6 = 16 bytes.
        for (size_t i = pos; i < end; i += 2)
            out.value.bytes[byte++] = (uint8_t)(hex_value(s[i]) << 4 | hex_value(s[i + 1]));
        pos = end + 1;
        ++g;
    }
    out.ok = true;
    return out;
}

}  // namespace kelvo_core
