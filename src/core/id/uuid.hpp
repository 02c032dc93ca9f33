// 128-bit UUIDs: version-7 generation (time-ordered) and parsing of the standard text forms.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo_core {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // A fresh version-7 UUID: 48-bit Unix milliseconds, then a 42-bit counter (seeded randomly each new
    // millisecond, incremented within one) split around the version and variant bits, then 32 random bits.
    // One generator serves the whole process, so later ids sort after earlier ones (bytes and text alike).
    static Uuid now_v7();

    // 36-character lower-case hyphenated form (8-4-4-4-12).
    std::string to_string() const;

    unsigned version() const { return bytes[6] >> 4; }
    uint64_t unix_millis() const;

    friend bool operator==(const Uuid& a, const Uuid& b) { return a.bytes == b.bytes; }
    friend auto operator<=>(const Uuid& a, const Uuid& b) { return a.bytes <=> b.bytes; }
};

struct UuidHash {
    size_t operator()(const Uuid& u) const noexcept;
};

// Result of parsing: the UUID, or a description of the fault.
struct UuidParse {
    bool ok = false;
    Uuid value;
    std::string error;
};

// Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, the hyphenated form in braces and the
// "urn:uuid:" form; hex digits in either case.
UuidParse parse_uuid(std::string_view text);

}  // namespace kelvo_core
