// SHA-256 over OpenSSL's EVP interface (libcrypto), so every component shares one vetted implementation.
#include "core/hash/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace kelvo_core::hash {

// Keeps the OpenSSL context out of the header; the destructor frees the context whenever State
// dies, including when the constructor throws after State was made.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 initialisation failed");
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    // Empty input skips the OpenSSL call altogether, so update(nullptr, 0) touches nothing.
    if (size != 0) EVP_DigestUpdate(state_->ctx, data, size);
}

Digest Sha256::finish() {
    Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
    return out;
}

Digest sha256(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

// Each byte becomes two characters, high nibble first: 0xA5 gives "a5", and an empty range gives
// "".
std::string hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0xF];
    }
    return out;
}

}  // namespace kelvo_core::hash
