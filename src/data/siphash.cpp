#include "data/siphash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>

namespace kelvo_data {

namespace {

// One keyed MAC context per thread: the key and round counts are set once, and each hash re-initialises the
// context without a key (which restores the keyed start state) before feeding the message.
class SipContext {
public:
    SipContext() {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
        if (mac == nullptr) throw std::runtime_error("SipHash is not available from libcrypto");
        ctx_ = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);  // the context keeps its own reference
        if (ctx_ == nullptr) throw std::runtime_error("SipHash context allocation failed");
        unsigned int size = 8, c_rounds = 1, d_rounds = 3;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
            OSSL_PARAM_construct_end(),
        };
        static const unsigned char kZeroKey[16] = {};
        if (EVP_MAC_init(ctx_, kZeroKey, sizeof kZeroKey, params) != 1) {
            EVP_MAC_CTX_free(ctx_);
            throw std::runtime_error("SipHash initialisation failed");
        }
    }
    ~SipContext() { EVP_MAC_CTX_free(ctx_); }

    uint64_t hash(const void* data, size_t size) {
        unsigned char out[8];
        size_t out_len = 0;
        if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1 ||
            EVP_MAC_update(ctx_, static_cast<const unsigned char*>(data), size) != 1 ||
            EVP_MAC_final(ctx_, out, &out_len, sizeof out) != 1 || out_len != 8)
            throw std::runtime_error("SipHash computation failed");
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];  // the digest is the 64-bit value, little-endian
        return v;
    }

private:
    EVP_MAC_CTX* ctx_ = nullptr;
};

}  // namespace

uint64_t siphash13_zero_key(const void* data, size_t size) {
    thread_local SipContext ctx;
    return ctx.hash(data, size);
}

}  // namespace kelvo_data
