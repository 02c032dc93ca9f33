/*
 * Holds one secp256k1 private key and signs with it. from_hex parses and checks the key and
 * derives its address, and sign_hash makes recoverable signatures over 32-byte digests. The free
 * functions build EIP-1559 typed transactions and personal-message signatures on top of sign_hash.
 * Nonces come from state behind a shared pointer: take_nonce raises the counter to the node's
 * pending count and prefers released numbers, and release_nonce returns one. The key bytes live in
 * a KeyMaterial that wipes them on destruction.
 */
#include "defi/evm/signer.hpp"

#include "defi/evm/rlp.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>
#include <stdexcept>

namespace kelvo_defi::evm {

namespace {

// One signing context for the process, randomised once against side channels; signing only reads it, so the
// runtime's threads share it.
const secp256k1_context* context() {
    // A function-local static, so the context is created once even with concurrent first callers.
    static const secp256k1_context* ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        unsigned char seed[32];
        // If RAND_bytes fails, the context is used without randomisation.
        if (RAND_bytes(seed, sizeof seed) == 1) {
            (void)secp256k1_context_randomize(c, seed);
            OPENSSL_cleanse(seed, sizeof seed);
        }
        return c;
    }();
    return ctx;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Non-copyable so the key bytes exist in one place, wiped when the last shared owner drops them.
class KeyMaterial {
public:
    std::array<uint8_t, 32> bytes{};
    KeyMaterial() = default;
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;
    ~KeyMaterial() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::string SignerError::display() const {
    switch (kind) {
        case Kind::InvalidPrivateKey: return "invalid private key: " + text;
        case Kind::NonceSyncFailed: return "nonce sync failed: " + text;
        case Kind::TransactionSendFailed: return "transaction send failed: " + text;
    }
    return text;
}

std::variant<LocalSigner, SignerError> LocalSigner::from_hex(std::string_view hex, Chain chain) {
    auto refuse = [](std::string text) { return SignerError{SignerError::Kind::InvalidPrivateKey, std::move(text)}; };
    // Parity is checked before the prefix is stripped; "0x" plus 64 digits is 66 characters, still
    // even.
    if (hex.size() % 2 != 0) return refuse("odd number of digits");
    if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
    if (hex.size() != 64) return refuse("invalid string length");
    auto key = std::make_shared<KeyMaterial>();
    for (size_t i = 0; i < 64; ++i) {
        int d = hex_value(hex[i]);
        if (d < 0) {
            // The offending character is not a hex digit, so it is no part of the key's value.
            std::string c(1, hex[i]);
            return refuse("invalid character '" + c + "' at position " + std::to_string(i));
        }
        // Two digits per byte, high nibble first: "a1" gives 0x0a after the first digit and 0xa1
        // after the second.
        key->bytes[i / 2] = (uint8_t)(key->bytes[i / 2] << 4 | d);
    }
    const secp256k1_context* ctx = context();
    // Refuses a zero key or one not below the curve order.
    if (!secp256k1_ec_seckey_verify(ctx, key->bytes.data())) return refuse("signature error");
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(ctx, &pub, key->bytes.data())) return refuse("signature error");
    uint8_t uncompressed[65];
    size_t len = sizeof uncompressed;
    secp256k1_ec_pubkey_serialize(ctx, uncompressed, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    // The address is the last 20 bytes of keccak256 over the 64 coordinate bytes, the 0x04 prefix
    // byte skipped.
    Hash32 h = keccak256(uncompressed + 1, 64);
    LocalSigner s;
    std::memcpy(s.address_.data(), h.data() + 12, 20);
    s.key_ = std::move(key);
    s.nonce_ = std::make_shared<NonceState>();
    s.chain_ = chain;
    return s;
}

Signature LocalSigner::sign_hash(const Hash32& digest) const {
    const secp256k1_context* ctx = context();
    secp256k1_ecdsa_recoverable_signature rsig;
    // The default nonce function is RFC 6979; libsecp256k1 always produces the lower s.
    if (!secp256k1_ecdsa_sign_recoverable(ctx, &rsig, digest.data(), key_->bytes.data(), nullptr, nullptr))
        throw std::runtime_error("secp256k1 signing failed");
    uint8_t compact[64];
    int recid = 0;
    // recid is in 0..3 and becomes the signature's parity field in encode_signed and v in
    // personal_sign.
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, compact, &recid, &rsig);
    Signature sig;
    std::memcpy(sig.r.data(), compact, 32);
    std::memcpy(sig.s.data(), compact + 32, 32);
    sig.recovery_id = (uint8_t)recid;
    return sig;
}

// Only raises: a compare-exchange failure reloads cur, and the loop stops once the counter is at
// or above floor.
void raise_to(std::atomic<uint64_t>& counter, uint64_t floor) {
    uint64_t cur = counter.load();
    while (cur < floor && !counter.compare_exchange_weak(cur, floor)) {
    }
}

// Succeeds only for the most recently issued number (counter == n + 1), stepping the counter back
// by one.
bool give_back(std::atomic<uint64_t>& counter, uint64_t n) {
    uint64_t expected = n + 1;
    return counter.compare_exchange_strong(expected, n);
}

// Example: counter 9, released {6, 8}, pending 7. The counter stays 9, 6 is erased as below
// pending, and 8 is returned.
uint64_t LocalSigner::take_nonce(uint64_t pending) const {
    std::lock_guard<std::mutex> lock(nonce_->mutex);
    raise_to(nonce_->counter, pending);
    auto& released = nonce_->released;
    released.erase(released.begin(), released.lower_bound(pending));  // the node has passed them: used elsewhere
    if (!released.empty()) {
        uint64_t n = *released.begin();
        released.erase(released.begin());
        return n;
    }
    // fetch_add returns the value before the increment, so the caller gets the counter's current
    // number.
    return nonce_->counter.fetch_add(1);
}

void LocalSigner::release_nonce(uint64_t n) const {
    std::lock_guard<std::mutex> lock(nonce_->mutex);
    auto& released = nonce_->released;
    // Example: counter 10, released {8}, release 9. Counter 10 steps to 9, then 8 follows it to 8,
    // leaving released empty; a number below the top just waits in released.
    if (!give_back(nonce_->counter, n)) {
        released.insert(n);
        return;
    }
    // The counter stepped back: released nonces just below it step back with it.
    while (!released.empty() && give_back(nonce_->counter, *released.rbegin())) released.erase(std::prev(released.end()));
}

namespace {

// Field order is chain id, nonce, priority fee, max fee, gas limit, to, value, input, access list;
// the 20-byte recipient is written as a byte string, not an integer.
void put_fields(Bytes& payload, const Eip1559Tx& tx) {
    put_uint(payload, tx.chain_id);
    put_uint(payload, tx.nonce);
    put_uint(payload, tx.max_priority_fee_per_gas);
    put_uint(payload, tx.max_fee_per_gas);
    put_uint(payload, tx.gas_limit);
    put_bytes(payload, tx.to.data(), tx.to.size());
    put_uint(payload, tx.value);
    put_bytes(payload, tx.input);
    // Always an empty access list, encoded as 0xc0.
    put_list(payload, Bytes{});  // access list
}

// A 0x02 type byte followed by the RLP list of the payload.
Bytes typed(const Bytes& payload) {
    Bytes out;
    out.reserve(payload.size() + 4);
    out.push_back(0x02);
    put_list(out, payload);
    return out;
}

}  // namespace

// The hash covers the fields without a signature; encode_signed adds parity, r and s after the
// same fields.
Hash32 signing_hash(const Eip1559Tx& tx) {
    Bytes payload;
    payload.reserve(tx.input.size() + 128);
    put_fields(payload, tx);
    Bytes pre = typed(payload);
    return keccak256(pre.data(), pre.size());
}

Bytes encode_signed(const Eip1559Tx& tx, const Signature& sig) {
    Bytes payload;
    payload.reserve(tx.input.size() + 200);
    put_fields(payload, tx);
    put_uint(payload, (uint64_t)sig.recovery_id);
    // r and s go through U256, so leading zero bytes are stripped as RLP requires.
    put_uint(payload, U256::from_be(sig.r.data()));
    put_uint(payload, U256::from_be(sig.s.data()));
    return typed(payload);
}

SignedTx sign_transaction(const LocalSigner& signer, const Eip1559Tx& tx) {
    Signature sig = signer.sign_hash(signing_hash(tx));
    SignedTx out;
    out.raw = encode_signed(tx, sig);
    // The transaction hash is keccak256 of the complete typed bytes, type byte included.
    out.hash = keccak256(out.raw.data(), out.raw.size());
    return out;
}

Hash32 personal_message_hash(std::string_view message) {
    // The length is the message's byte count in decimal; "hi" gives "\x19Ethereum Signed
    // Message:\n2hi".
    std::string text = "\x19" "Ethereum Signed Message:\n" + std::to_string(message.size());
    text += message;
    return keccak256(text);
}

std::string personal_sign(const LocalSigner& signer, std::string_view message) {
    Signature sig = signer.sign_hash(personal_message_hash(message));
    uint8_t raw[65];
    std::memcpy(raw, sig.r.data(), 32);
    std::memcpy(raw + 32, sig.s.data(), 32);
    // 65 bytes r ‖ s ‖ v, with v = 27 + recovery id (27 or 28 for ids 0 and 1).
    raw[64] = (uint8_t)(27 + sig.recovery_id);
    return hex_encode(raw, sizeof raw);
}

}  // namespace kelvo_defi::evm
