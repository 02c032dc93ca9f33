// HMAC-SHA256 with the keyed inner and outer hash states computed once per key: signing a request then costs only
// the message's own SHA-256 blocks plus one outer block (the signing benchmark in bench/native relies on this).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelvo_exchange::sign {

using Mac = std::array<uint8_t, 32>;

class HmacKey {
public:
    explicit HmacKey(std::string_view key);  // any length, the empty key included
    ~HmacKey();
    HmacKey(const HmacKey&);
    HmacKey& operator=(const HmacKey&);

    // The MAC of the concatenation a + b (b may be empty).
    Mac mac(std::string_view a, std::string_view b = {}) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

void append_hex(std::string& out, const Mac& mac);  // 64 lower-case hexadecimal digits
std::string base64(const Mac& mac);                // 44 characters of standard Base64 with padding

}  // namespace kelvo_exchange::sign
