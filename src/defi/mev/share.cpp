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

std::string bundle_body(const std::string& signed_tx_hex, uint64_t block_number) {
    char block[24];
    std::snprintf(block, sizeof block, "0x%llx", (unsigned long long)block_number);
    std::string tx = ordered_json(signed_tx_hex).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return std::string(R"({"id":1,"jsonrpc":"2.0","method":"eth_sendBundle","params":[{"blockNumber":")") + block +
           R"(","txs":[)" + tx + "]}]}";
}

std::variant<std::string, std::string> signature_header(const kelvo_net::Secret& key, const std::string& body) {
    auto made = evm::LocalSigner::from_hex(key.expose(), Chain::Ethereum);
    if (auto* e = std::get_if<evm::SignerError>(&made)) return std::variant<std::string, std::string>(std::in_place_index<1>, e->text);
    const auto& signer = std::get<evm::LocalSigner>(made);
    evm::Hash32 digest = evm::keccak256(body);
    std::string message = evm::hex_encode(digest.data(), digest.size());
    return std::variant<std::string, std::string>(
        std::in_place_index<0>, evm::checksum_address(signer.address()) + ":" + evm::personal_sign(signer, message));
}

std::string debug_notation(const ordered_json& v) {
    using kelvo_core::text::debug_quoted;
    switch (v.type()) {
        case ordered_json::value_t::null: return "Null";
        case ordered_json::value_t::boolean: return v.get<bool>() ? "Bool(true)" : "Bool(false)";
        case ordered_json::value_t::number_integer: return "Number(" + std::to_string(v.get<int64_t>()) + ")";
        case ordered_json::value_t::number_unsigned: return "Number(" + std::to_string(v.get<uint64_t>()) + ")";
        case ordered_json::value_t::number_float: return "Number(" + kelvo_core::text::debug(v.get<double>()) + ")";
        case ordered_json::value_t::string: return "String(" + debug_quoted(v.get_ref<const std::string&>()) + ")";
        case ordered_json::value_t::array: {
            std::string out = "Array [";
            for (size_t i = 0; i < v.size(); ++i) {
                if (i) out += ", ";
                out += debug_notation(v[i]);
            }
            return out + "]";
        }
        case ordered_json::value_t::object: {
            std::map<std::string, const ordered_json*> sorted;
            for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = &it.value();
            std::string out = "Object {";
            bool first = true;
            for (const auto& [k, item] : sorted) {
                if (!first) out += ", ";
                first = false;
                out += debug_quoted(k) + ": " + debug_notation(*item);
            }
            return out + "}";
        }
        default: return "Null";
    }
}

namespace {

}  // namespace

kelvo_net::Task<Outcome<std::string>> submit_transaction(MevShareClient client, std::string tx,
                                                         std::optional<uint64_t> block_number, CancelPtr cancel) {
    const MevShareConfig& c = client.config;
    if (tx.empty()) co_return DefiError::config("signed tx hex is empty");
    if (c.rpc_url.empty()) co_return DefiError::config("RPC URL is empty");
    if (c.signing_key.empty()) co_return DefiError::config("Signing key is empty");
    if (!block_number || *block_number == 0)
        co_return DefiError::config("block_number is required (the block the bundle targets)");

    std::string body = bundle_body(tx, *block_number);
    auto header = signature_header(c.signing_key, body);
    if (header.index() == 1) co_return DefiError::config("invalid signing key: " + std::get<1>(header));

    const std::string shown = evm::redact_rpc_url(c.rpc_url);
    auto made = kelvo_net::HttpClient::create(kelvo_net::ClientOptions{});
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
        bool armed = cancel->on_fire([executor, weak] {
            boost::asio::post(executor, [weak] {
                if (auto h = weak.lock()) h->abort();
            });
        });
        if (!armed) co_return DefiError::rpc(shown, 0, "request cancelled");
    }
    kelvo_net::HttpResult result = co_await http->send(std::move(req), [](unsigned) { return true; });
    if (cancel) cancel->clear();
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) {
        std::string text = err->text;
        std::string net_form = kelvo_net::redact_url(c.rpc_url);
        for (size_t pos = text.find(net_form); !net_form.empty() && pos != std::string::npos;
             pos = text.find(net_form, pos + shown.size()))
            text.replace(pos, net_form.size(), shown);
        co_return DefiError::rpc(shown, 0, text);
    }
    auto& resp = std::get<kelvo_net::HttpResponse>(result);
    std::string text = resp.body_state == kelvo_net::BodyState::Complete
                           ? evm::utf8_lossy(reinterpret_cast<const uint8_t*>(resp.body.data()), resp.body.size())
                           : std::string();
    const uint16_t status = (uint16_t)resp.status;
    if (resp.status < 200 || resp.status > 299) co_return DefiError::rpc(shown, status, text);
    // The relay's reply is untrusted and is rendered recursively into error texts: refuse deep nesting first.
    if (kelvo_core::json::bracket_at_depth(text, 129))
        co_return DefiError::rpc(shown, status, "decode: recursion limit exceeded");
    ordered_json reply;
    try {
        reply = ordered_json::parse(text);
    } catch (const ordered_json::exception& e) {
        co_return DefiError::rpc(shown, status, std::string("decode: ") + e.what());
    }
    if (reply.is_object()) {
        auto err = reply.find("error");
        if (err != reply.end()) co_return DefiError::contract(shown, "eth_sendBundle", debug_notation(*err));
        auto res = reply.find("result");
        if (res != reply.end() && res->is_object()) {
            auto hash = res->find("bundleHash");
            if (hash != res->end() && hash->is_string()) co_return hash->get<std::string>();
        }
    }
    co_return DefiError::contract(shown, "eth_sendBundle", "no bundleHash in response");
}

}  // namespace kelvo_defi::mev
