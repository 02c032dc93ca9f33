// The local signer: one secp256k1 private key held in native memory only, the account address derived from it, and
// the shared nonce counter of every copy. Signing is libsecp256k1's: deterministic nonces (RFC 6979), low-s
// signatures and recovery ids. The key never becomes text again; nothing here prints, logs or returns it.
// Also the two things it signs: EIP-1559 (type 2) transactions and EIP-191 personal messages.
#pragma once

#include "defi/error.hpp"
#include "defi/evm/abi.hpp"
#include "defi/evm/keccak.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo_defi::evm {

// A 65-byte recoverable signature: r, s (s in the lower half of the group order) and the recovery id 0 or 1.
struct Signature {
    std::array<uint8_t, 32> r{}, s{};
    uint8_t recovery_id = 0;
};

struct SignerError {
    enum class Kind : uint8_t { InvalidPrivateKey, NonceSyncFailed, TransactionSendFailed };
    Kind kind;
    std::string text;
    std::string display() const;
};

// The key bytes, wiped when the last signer holding them goes.
class KeyMaterial;

class LocalSigner {
public:
    // Key text: optional "0x"/"0X", then 64 hex digits of either case, a value in 1 .. n-1. Failure texts: "odd
    // number of digits", "invalid string length", "invalid character '{c}' at position {i}", "signature error".
    static std::variant<LocalSigner, SignerError> from_hex(std::string_view hex, Chain chain);

    const Address& address() const { return address_; }
    Chain chain() const { return chain_; }
    // Takes the counter's value and adds 1 (wrapping at 2^64), in one atomic step.
    uint64_t next_nonce() const { return nonce_->counter.fetch_add(1); }
    // The counter shared by this signer and its copies.
    std::atomic<uint64_t>& nonce_counter() const { return nonce_->counter; }

    // The nonce of a transaction about to be signed, for an account whose pending transaction count on the node is
    // `pending`: the lowest nonce a failed send gave back that the node has not passed yet, else the counter (first
    // raised to `pending`). A failed send's nonce is reused so that it never stays a gap the node waits on.
    uint64_t take_nonce(uint64_t pending) const;
    // Gives back the nonce of a transaction the node refused: the counter steps back when nothing was taken after it,
    // otherwise the nonce waits for the next take_nonce.
    void release_nonce(uint64_t n) const;

    // Signs a 32-byte digest.
    Signature sign_hash(const Hash32& digest) const;

private:
    std::shared_ptr<const KeyMaterial> key_;
    // The counter (Python's next_nonce reads it alone) and the nonces of refused sends, shared by every copy.
    struct NonceState {
        std::atomic<uint64_t> counter{0};
        std::mutex mutex;  // orders the takes and releases of transfers
        std::set<uint64_t> released;
    };
    std::shared_ptr<NonceState> nonce_;
    Address address_{};
    Chain chain_ = Chain::Ethereum;
};

// Raises the counter to at least `floor` (atomic fetch-max).
void raise_to(std::atomic<uint64_t>& counter, uint64_t floor);
// Hands nonce `n` back when it is still the last one taken (compare-and-swap from n + 1 to n).
bool give_back(std::atomic<uint64_t>& counter, uint64_t n);

// An EIP-1559 transaction with an empty access list.
struct Eip1559Tx {
    uint64_t chain_id = 0;
    uint64_t nonce = 0;
    U256 max_priority_fee_per_gas;
    U256 max_fee_per_gas;
    uint64_t gas_limit = 0;
    Address to{};
    U256 value;
    Bytes input;
};

// keccak256(0x02 || rlp([chain_id, nonce, tip, max_fee, gas, to, value, input, []])): what the sender signs.
Hash32 signing_hash(const Eip1559Tx& tx);
// 0x02 || rlp([... the nine fields ..., y_parity, r, s]): the raw transaction for eth_sendRawTransaction.
Bytes encode_signed(const Eip1559Tx& tx, const Signature& sig);

struct SignedTx {
    Bytes raw;
    Hash32 hash;  // keccak256(raw)
};
SignedTx sign_transaction(const LocalSigner& signer, const Eip1559Tx& tx);

// EIP-191 version 0x45: keccak256("\x19Ethereum Signed Message:\n" + decimal length + message).
Hash32 personal_message_hash(std::string_view message);
// r || s || v with v = 27 + recovery id, as "0x" + 130 lower-case hex digits.
std::string personal_sign(const LocalSigner& signer, std::string_view message);

}  // namespace kelvo_defi::evm
