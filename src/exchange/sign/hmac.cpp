// The low-level SHA-256 state (deprecated in OpenSSL 3 but kept for exactly this use) lets the keyed states be
// copied per message without going through the provider machinery on every signature.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "exchange/sign/hmac.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

namespace kelvo_exchange::sign {

// The SHA-256 states after absorbing the key block XORed with the inner and outer pads. Each MAC
// copies these instead of hashing the key again.
struct HmacKey::State {
    SHA256_CTX inner;
    SHA256_CTX outer;
};

HmacKey::HmacKey(std::string_view key) : state_(std::make_unique<State>()) {
    unsigned char block[SHA256_CBLOCK] = {};
    // A key longer than one block is replaced by its SHA-256 digest. A shorter key is copied, and
    // the rest of the block stays zero.
    if (key.size() > SHA256_CBLOCK) {
        SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block);
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    unsigned char pad[SHA256_CBLOCK];
    for (size_t i = 0; i < SHA256_CBLOCK; ++i) pad[i] = block[i] ^ 0x36;
    SHA256_Init(&state_->inner);
    SHA256_Update(&state_->inner, pad, sizeof pad);
    for (size_t i = 0; i < SHA256_CBLOCK; ++i) pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&state_->outer);
    SHA256_Update(&state_->outer, pad, sizeof pad);
    // The key material on the stack is wiped once both states have absorbed it.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
}

HmacKey::~HmacKey() {
    // The keyed states are as sensitive as the key, so they are wiped before being freed.
    if (state_) OPENSSL_cleanse(state_.get(), sizeof(State));
}
HmacKey::HmacKey(const HmacKey& o) : state_(std::make_unique<State>(*o.state_)) {}
HmacKey& HmacKey::operator=(const HmacKey& o) {
    if (this != &o) *state_ = *o.state_;
    return *this;
}

Mac HmacKey::mac(std::string_view a, std::string_view b) const {
    // Each call starts from a copy of the keyed inner state, so the key object is never changed
    // and can sign any number of messages.
    SHA256_CTX ctx = state_->inner;
    SHA256_Update(&ctx, a.data(), a.size());
    if (!b.empty()) SHA256_Update(&ctx, b.data(), b.size());
    unsigned char inner[SHA256_DIGEST_LENGTH];
    SHA256_Final(inner, &ctx);
    ctx = state_->outer;
    SHA256_Update(&ctx, inner, sizeof inner);
    Mac out;
    SHA256_Final(out.data(), &ctx);
    return out;
}

void append_hex(std::string& out, const Mac& mac) {
    static constexpr char kDigits[] = "0123456789abcdef";
    size_t at = out.size();
    // Resizes first, then writes the digits in place: byte 0xA5 becomes "a5".
    out.resize(at + 64);
    for (size_t i = 0; i < mac.size(); ++i) {
        out[at + 2 * i] = kDigits[mac[i] >> 4];
        out[at + 2 * i + 1] = kDigits[mac[i] & 15];
    }
}

std::string base64(const Mac& mac) {
    // 32 bytes encode to 44 Base64 characters. EVP_EncodeBlock also writes a terminating NUL,
    // hence the 45, and the returned length trims it off.
    std::string out(45, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac.data(), (int)mac.size());
    out.resize((size_t)n);
    return out;
}

}  // namespace kelvo_exchange::sign
