/*
 * Reads hexadecimal JSON-RPC quantities and receipts, and drives one transaction from the chain
 * check to its receipt. send_and_wait asks the node in a fixed order: chain id, gas estimate,
 * latest base fee, suggested tip, then pending count. Only after all of these succeed does it take
 * a nonce from the signer's shared counter, so a failed read leaves the counter untouched. It then
 * signs, sends and polls for the receipt; after the nonce is taken, only a refused send hands it
 * back. quantity, quantity64 and read_receipt check each reply before send_and_wait uses it.
 */
#include "defi/evm/wallet.hpp"

#include <nlohmann/json.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace kelvo_defi::evm {

using nlohmann::ordered_json;

// Accepts "0x" or "0X" and then 1 to 64 hex digits of either case, with leading zeros allowed, so
// "0x00ff" reads as 255. "0x" alone, a bare number or a JSON number give nullopt. The 66-character
// cap keeps the value inside 256 bits.
std::optional<U256> quantity(const ordered_json& j) {
    if (!j.is_string()) return std::nullopt;
    const std::string& s = j.get_ref<const std::string&>();
    if (s.size() < 3 || s.size() > 66 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
    U256 v;
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        // Shifts the whole 256-bit value left by one hex digit, carrying each limb's top four bits
        // into the limb above; the top limb's high bits that fall off are zero because of the
        // length cap.
        for (int l = 3; l > 0; --l) v.limb[l] = (v.limb[l] << 4) | (v.limb[l - 1] >> 60);
        v.limb[0] = (v.limb[0] << 4) | (uint64_t)d;
    }
    return v;
}

namespace {

// Values needing more than 64 bits give nullopt, so an oversized gas or block number is refused
// rather than cut.
std::optional<uint64_t> quantity64(const ordered_json& j) {
    auto v = quantity(j);
    if (!v || !v->fits(64)) return std::nullopt;
    return v->limb[0];
}

// 256-bit sum with the final carry dropped; send_and_wait keeps both operands under 2^128, so no
// carry is lost there.
U256 add(const U256& a, const U256& b) {
    U256 r;
    unsigned __int128 carry = 0;
    for (int l = 0; l < 4; ++l) {
        unsigned __int128 t = (unsigned __int128)a.limb[l] + b.limb[l] + carry;
        r.limb[l] = (uint64_t)t;
        carry = t >> 64;
    }
    return r;
}

std::string lower_hash(const Hash32& h) { return hex_encode(h.data(), h.size()); }

// Minimal-form quantity: drops hex_encode's two-character prefix and the leading zeros, so 255
// becomes "0xff" and zero becomes "0x0" instead of an empty digit string.
std::string quantity_text(const U256& v) {
    uint8_t be[32];
    v.to_be(be);
    std::string full = hex_encode(be, 32).substr(2);
    size_t first = full.find_first_not_of('0');
    return "0x" + (first == std::string::npos ? std::string("0") : full.substr(first));
}

RpcFailure bad_reply(std::string_view method, std::string_view what) {
    return RpcFailure{"deserialization error: " + std::string(method) + ": " + std::string(what)};
}

}  // namespace

std::variant<std::optional<Receipt>, std::string> read_receipt(const ordered_json& j, const std::string& tx_hash) {
    // A null result means the transaction is still pending: an empty optional, not a fault.
    if (j.is_null()) return std::optional<Receipt>{};
    if (!j.is_object()) return std::string("receipt is not an object");
    Receipt r;
    auto hash = j.find("transactionHash");
    if (hash == j.end() || !hash->is_string()) return std::string("receipt without transactionHash");
    std::string got = hash->get<std::string>();
    // tx_hash is lower-case, so the node's hash is compared case-insensitively; the fault text
    // keeps the node's own spelling.
    std::transform(got.begin(), got.end(), got.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    if (got != tx_hash) return "receipt is for transaction " + hash->get<std::string>();
    r.tx_hash = tx_hash;
    auto block = j.find("blockNumber");
    // A missing or null blockNumber leaves block_number at 0.
    if (block != j.end() && !block->is_null()) {
        auto b = quantity64(*block);
        if (!b) return std::string("invalid blockNumber");
        r.block_number = *b;
    }
    auto status = j.find("status");
    if (status != j.end() && !status->is_null()) {
        auto s = quantity64(*status);
        // Only 0 and 1 are valid: "0x1" gives true, "0x0" false, "0x2" a fault.
        if (!s || *s > 1) return std::string("invalid status");
        r.status = *s == 1;
    } else if (j.contains("root")) {
        r.status = true;  // a pre-Byzantium receipt: included means succeeded
    } else {
        return std::string("receipt without status");
    }
    auto gas = j.find("gasUsed");
    if (gas == j.end()) return std::string("receipt without gasUsed");
    auto g = quantity64(*gas);
    if (!g) return std::string("invalid gasUsed");
    r.gas_used = *g;
    return std::optional<Receipt>(std::move(r));
}

kelvo_net::Task<Outcome<Receipt>> send_and_wait(RpcClient& client, const LocalSigner& signer, Address to,
                                                U256 value, Bytes input, SendOptions options) {
    // The chain is checked first, so a node on another chain is refused before any fee is read or
    // nonce taken.
    const uint64_t want_chain = chain_id(signer.chain());
    auto chain = co_await client.quantity("eth_chainId");
    if (auto* f = std::get_if<RpcFailure>(&chain)) co_return client.wrap_rpc_error(*f);
    if (std::get<uint64_t>(chain) != want_chain)
        co_return DefiError::chain(std::get<uint64_t>(chain), "signer is for chain " + std::to_string(want_chain));

    const std::string from = checksum_address(signer.address());
    const std::string to_text = checksum_address(to);
    const std::string input_hex = hex_encode(input);

    // Gas limit: the node's estimate for exactly this call.
    auto gas = co_await client.request("eth_estimateGas", R"([{"from":")" + from + R"(","to":")" + to_text +
                                                              R"(","value":")" + quantity_text(value) +
                                                              R"(","input":")" + input_hex + R"("}])");
    if (auto* f = std::get_if<RpcFailure>(&gas)) co_return client.wrap_rpc_error(*f);
    auto gas_limit = quantity64(std::get<0>(gas));
    if (!gas_limit) co_return client.wrap_rpc_error(bad_reply("eth_estimateGas", "invalid quantity"));

    // Fees: twice the latest base fee plus the node's suggested tip, so the transaction stays valid while the base
    // fee rises for a few blocks. Values past 2^128 wei are refused as nonsense.
    auto block = co_await client.request("eth_getBlockByNumber", R"(["latest",false])");
    if (auto* f = std::get_if<RpcFailure>(&block)) co_return client.wrap_rpc_error(*f);
    const ordered_json& b = std::get<0>(block);
    std::optional<U256> base;
    if (b.is_object() && b.contains("baseFeePerGas")) base = quantity(b["baseFeePerGas"]);
    if (!base || !base->fits(128))
        co_return client.wrap_rpc_error(bad_reply("eth_getBlockByNumber", "invalid baseFeePerGas"));
    auto tip_reply = co_await client.request("eth_maxPriorityFeePerGas", "[]");
    if (auto* f = std::get_if<RpcFailure>(&tip_reply)) co_return client.wrap_rpc_error(*f);
    auto tip = quantity(std::get<0>(tip_reply));
    if (!tip || !tip->fits(128)) co_return client.wrap_rpc_error(bad_reply("eth_maxPriorityFeePerGas", "invalid quantity"));

    // Nonce: raise the shared counter to the account's pending count, then take one.
    auto count = co_await client.request("eth_getTransactionCount", R"([")" + from + R"(","pending"])");
    if (auto* f = std::get_if<RpcFailure>(&count)) co_return client.wrap_rpc_error(*f);
    auto pending = quantity64(std::get<0>(count));
    if (!pending) co_return client.wrap_rpc_error(bad_reply("eth_getTransactionCount", "invalid quantity"));
    std::atomic<uint64_t>& counter = signer.nonce_counter();
    // Raising first skips nonces the node already holds: with counter 5 and pending 8, this
    // transaction gets 8 and the counter becomes 9. A counter already ahead of pending keeps its
    // value.
    raise_to(counter, *pending);
    const uint64_t nonce = counter.fetch_add(1);

    Eip1559Tx tx;
    tx.chain_id = want_chain;
    tx.nonce = nonce;
    tx.max_priority_fee_per_gas = *tip;
    // Max fee is 2·base + tip: a base of 30 gwei and a tip of 2 gwei give 62 gwei. Both are under
    // 2^128, so the sum cannot overflow.
    tx.max_fee_per_gas = add(add(*base, *base), *tip);
    tx.gas_limit = *gas_limit;
    tx.to = to;
    tx.value = value;
    tx.input = std::move(input);
    SignedTx signed_tx = sign_transaction(signer, tx);
    // Lower-case, to match what read_receipt compares against.
    const std::string tx_hash = lower_hash(signed_tx.hash);

    auto sent = co_await client.request("eth_sendRawTransaction", R"([")" + hex_encode(signed_tx.raw) + R"("])");
    if (auto* f = std::get_if<RpcFailure>(&sent)) {
        // Steps the counter back only if it still reads nonce + 1, that is, if no other send took
        // a nonce since; otherwise the nonce stays used.
        give_back(counter, nonce);
        co_return client.wrap_rpc_error(*f);
    }
    const ordered_json& node_hash = std::get<0>(sent);
    // A non-string answer becomes empty text, which never matches and becomes a reply fault.
    std::string shown = node_hash.is_string() ? node_hash.get<std::string>() : std::string();
    std::string lowered = shown;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    if (lowered != tx_hash)
        co_return client.wrap_rpc_error(
            bad_reply("eth_sendRawTransaction", "node answered transaction hash " + node_hash.dump() + " for " + tx_hash));

    // Receipt: poll until it appears or the time is up.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + options.receipt_timeout;
    auto interval = options.first_poll;
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    for (;;) {
        auto polled = co_await client.request("eth_getTransactionReceipt", R"([")" + tx_hash + R"("])");
        if (auto* f = std::get_if<RpcFailure>(&polled)) co_return client.wrap_rpc_error(*f);
        auto read = read_receipt(std::get<0>(polled), tx_hash);
        if (auto* fault = std::get_if<std::string>(&read))
            co_return client.wrap_rpc_error(bad_reply("eth_getTransactionReceipt", *fault));
        auto& receipt = std::get<std::optional<Receipt>>(read);
        if (receipt) co_return std::move(*receipt);
        auto now = Clock::now();
        if (now >= deadline) break;
        // The last sleep is cut to the time left, so a final poll happens at about the deadline
        // before giving up.
        auto wait = std::min<Clock::duration>(interval, deadline - now);
        timer.expires_after(wait);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // With the default options the sleeps run 100, 200, 400 and 800 ms, then stay at one
        // second.
        interval = std::min<std::chrono::milliseconds>(interval * 2, std::chrono::seconds(1));
    }
    // The text shows timeout_secs_shown, not receipt_timeout; the caller keeps the two in
    // agreement.
    co_return DefiError::transaction_failed("no receipt for " + tx_hash + " within " +
                                            std::to_string(options.timeout_secs_shown) + " s");
}

}  // namespace kelvo_defi::evm
