/*
 * Builds a one-transaction bundle request, signs it for the relay's header, posts it over a fresh
 * HTTP client and reads the bundle hash from the reply. submit_transaction checks its inputs,
 * builds the body with bundle_body and signs those exact bytes with signature_header. It sends the
 * body unchanged, since the signature covers it. The request is bounded by the configured wait and
 * can be aborted through the cancel handle. Relay error objects are rendered with debug_notation
 * and capped before they enter an error text.
 */
#include "defi/mev/share.hpp"

#include "core/json/record_reader.hpp"
#include "core/text/float_text.hpp"
#include "defi/evm/keccak.hpp"
#include "defi/evm/rpc.hpp"
#include "defi/evm/signer.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

namespace kelvo_defi::mev {

using nlohmann::ordered_json;

// The block goes in as lower-case hex without leading zeros, so 17 becomes "0x11". The 24-byte
// buffer fits "0x", 16 digits and the terminator.
std::string bundle_body(const std::string& signed_tx_hex, uint64_t block_number) {
    char block[24];
    std::snprintf(block, sizeof block, "0x%llx", (unsigned long long)block_number);
    // JSON-quoting keeps quotes or backslashes in the text from breaking the body; invalid UTF-8
    // bytes are replaced instead of throwing.
    std::string tx = ordered_json(signed_tx_hex).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return std::string(R"({"id":1,"jsonrpc":"2.0","method":"eth_sendBundle","params":[{"blockNumber":")") + block +
           R"(","txs":[)" + tx + "]}]}";
}

// Both alternatives are strings, so they are told apart by index: 0 holds the header, 1 the fault
// text.
std::variant<std::string, std::string> signature_header(const kelvo_net::Secret& key, const std::string& body) {
    auto made = evm::LocalSigner::from_hex(key.expose(), Chain::Ethereum);
    if (auto* e = std::get_if<evm::SignerError>(&made)) return std::variant<std::string, std::string>(std::in_place_index<1>, e->text);
    const auto& signer = std::get<evm::LocalSigner>(made);
    evm::Hash32 digest = evm::keccak256(body);
    // The signed message is the hex text of the digest, not its 32 raw bytes; personal_sign hashes
    // that text again under the EIP-191 prefix.
    std::string message = evm::hex_encode(digest.data(), digest.size());
    return std::variant<std::string, std::string>(
        std::in_place_index<0>, evm::checksum_address(signer.address()) + ":" + evm::personal_sign(signer, message));
}

namespace {

// Appends the debug notation of `v`, stopping once `out` is longer than `limit` (the caller cuts it): a relay's error
// object may be as large as its reply, and only the start of it is ever shown.
void append_debug(std::string& out, const ordered_json& v, size_t limit) {
    // A quoted text is never shorter than the text itself: quoting a little more than still fits passes the limit,
    // and whatever a cut character becomes lies past it.
    auto quoted = [&](std::string_view text) {
        // Bytes left before the limit, or 0 once past it. With limit 256 and out at 250, room is 6
        // and 14 characters get quoted. The SIZE_MAX guard keeps room + 8 from wrapping when no
        // limit is set.
        const size_t room = limit - std::min(limit, out.size());
        return kelvo_core::text::debug_quoted(text.substr(0, room > SIZE_MAX - 8 ? SIZE_MAX : room + 8));
    };
    // Once past the limit nothing more is appended, so deeper values stop expanding.
    if (out.size() > limit) return;
    switch (v.type()) {
        case ordered_json::value_t::boolean: out += v.get<bool>() ? "Bool(true)" : "Bool(false)"; return;
        case ordered_json::value_t::number_integer: out += "Number(" + std::to_string(v.get<int64_t>()) + ")"; return;
        case ordered_json::value_t::number_unsigned: out += "Number(" + std::to_string(v.get<uint64_t>()) + ")"; return;
        case ordered_json::value_t::number_float: out += "Number(" + kelvo_core::text::debug(v.get<double>()) + ")"; return;
        case ordered_json::value_t::string: out += "String(" + quoted(v.get_ref<const std::string&>()) + ")"; return;
        case ordered_json::value_t::array: {
            out += "Array [";
            // Stops adding elements once past the limit, but still closes the bracket.
            for (size_t i = 0; i < v.size() && out.size() <= limit; ++i) {
                if (i) out += ", ";
                append_debug(out, v[i], limit);
            }
            out += "]";
            return;
        }
        case ordered_json::value_t::object: {
            // Members appear in key order, not insertion order; the string_views point into v's
            // keys and are valid only while v lives.
            std::map<std::string_view, const ordered_json*> sorted;
            for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = &it.value();
            out += "Object {";
            bool first = true;
            for (const auto& [k, item] : sorted) {
                if (out.size() > limit) break;
                if (!first) out += ", ";
                first = false;
                out += quoted(k) + ": ";
                append_debug(out, *item, limit);
            }
            out += "}";
            return;
        }
        // Null and every type not listed above render as Null.
        default: out += "Null"; return;
    }
}

}  // namespace

std::string debug_notation(const ordered_json& v, size_t limit) {
    std::string out;
    append_debug(out, v, limit);
    return out;
}

kelvo_net::Task<Outcome<std::string>> submit_transaction(MevShareClient client, std::string tx,
                                                         std::optional<uint64_t> block_number, CancelPtr cancel) {
    const MevShareConfig& c = client.config;
    if (tx.empty()) co_return DefiError::config("signed tx hex is empty");
    if (c.rpc_url.empty()) co_return DefiError::config("RPC URL is empty");
    if (c.signing_key.empty()) co_return DefiError::config("Signing key is empty");
    // Zero counts as missing, like an absent block number.
    if (!block_number || *block_number == 0)
        co_return DefiError::config("block_number is required (the block the bundle targets)");

    std::string body = bundle_body(tx, *block_number);
    auto header = signature_header(c.signing_key, body);
    // Only the parser's fault text is shown, never the key.
    if (header.index() == 1) co_return DefiError::config("invalid signing key: " + std::get<1>(header));

    const std::string shown = evm::redact_rpc_url(c.rpc_url);
    // A relay that never answers must not hold the caller: the configured wait bounds the whole request.
    kelvo_net::ClientOptions options;
    constexpr uint64_t kMaxSecs = uint64_t{1} << 31;  // about 68 years: beyond any wait, still a clock time point
    // 0 falls back to kDefaultWaitSecs (30 s); other values are capped at 2^31 s, so 60 stays 60
    // s.
    const uint64_t secs = c.max_wait_secs == 0 ? kDefaultWaitSecs : std::min(c.max_wait_secs, kMaxSecs);
    options.timeout = std::chrono::seconds(secs);
    options.max_body_bytes = evm::kMaxReplyBytes;
    auto made = kelvo_net::HttpClient::create(std::move(options));
    if (auto* err = std::get_if<std::string>(&made)) co_return DefiError::rpc(shown, 0, *err);
    std::shared_ptr<kelvo_net::HttpClient> http = std::get<0>(std::move(made));

    kelvo_net::HttpRequest req;
    req.method = "POST";
    req.url = c.rpc_url;
    req.headers.push_back({"Content-Type", "application/json"});
    req.headers.push_back({"X-Flashbots-Signature", std::get<0>(std::move(header))});
    req.body = std::move(body);

    if (cancel) {
        auto executor = co_await boost::asio::this_coro::executor;
        std::weak_ptr<kelvo_net::HttpClient> weak = http;
        // The callback posts the abort onto this coroutine's executor and holds only a weak
        // reference, so a fire after the client is gone does nothing. An unarmed callback is
        // treated as a cancel that already fired.
        bool armed = cancel->on_fire([executor, weak] {
            boost::asio::post(executor, [weak] {
                if (auto h = weak.lock()) h->abort();
            });
        });
        if (!armed) co_return DefiError::rpc(shown, 0, "request cancelled");
    }
    kelvo_net::HttpResult result = co_await http->send(std::move(req), [](unsigned) { return true; });
    // Detaches the callback once the request has ended.
    if (cancel) cancel->clear();
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) {
        std::string text = err->text;
        if (err->cause == "operation timed out") text += ": operation timed out";
        std::string net_form = kelvo_net::redact_url(c.rpc_url);
        // Replaces the network layer's redacted URL with this module's redacted form. The search
        // resumes after the inserted text, so it cannot match its own replacement.
        for (size_t pos = text.find(net_form); !net_form.empty() && pos != std::string::npos;
             pos = text.find(net_form, pos + shown.size()))
            text.replace(pos, net_form.size(), shown);
        co_return DefiError::rpc(shown, 0, text);
    }
    auto& resp = std::get<kelvo_net::HttpResponse>(result);
    // A body that did not arrive complete becomes empty text.
    std::string text = resp.body_state == kelvo_net::BodyState::Complete
                           ? evm::utf8_lossy(reinterpret_cast<const uint8_t*>(resp.body.data()), resp.body.size())
                           : std::string();
    const uint16_t status = (uint16_t)resp.status;
    // Any status outside 200..299 is an RPC error carrying the status and the body text.
    if (resp.status < 200 || resp.status > 299) co_return DefiError::rpc(shown, status, text);
    // The relay's reply is untrusted and is rendered recursively into error texts: refuse deep nesting first.
    if (kelvo_core::json::bracket_at_depth(text, 129))
        co_return DefiError::rpc(shown, status, "decode: recursion limit exceeded");
    if (kelvo_core::json::more_values_than(text, evm::kMaxReplyValues))
        co_return DefiError::rpc(shown, status,
                                 "decode: reply holds more than " + std::to_string(evm::kMaxReplyValues) + " values");
    ordered_json reply;
    try {
        reply = ordered_json::parse(text);
    } catch (const ordered_json::exception& e) {
        co_return DefiError::rpc(shown, status, std::string("decode: ") + e.what());
    }
    // Read by its members alone: a submission has a connection of its own, so no other reply can stand in for it.
    if (reply.is_object()) {
        auto err = reply.find("error");
        if (err != reply.end())
            co_return DefiError::contract(shown, "eth_sendBundle",
                                          error::truncated_body(debug_notation(*err, kShownErrorBytes)));
        auto res = reply.find("result");
        if (res != reply.end() && res->is_object()) {
            auto hash = res->find("bundleHash");
            // Only a string bundleHash inside an object result counts; anything else falls through
            // to the final error.
            if (hash != res->end() && hash->is_string()) co_return hash->get<std::string>();
        }
    }
    co_return DefiError::contract(shown, "eth_sendBundle", "no bundleHash in response");
}

}  // namespace kelvo_defi::mev
