// Bundle submission to a private transaction relay: one already signed transaction as an "eth_sendBundle" bundle
// for the block the caller names, authenticated by the relay's standard signature header, and the bundle hash the
// relay assigns. The relay key is a secret: held as one, used to sign, never shown.
#pragma once

#include "defi/error.hpp"
#include "defi/cancel.hpp"
#include "net/secret.hpp"
#include "net/task.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo_defi::mev {

inline constexpr std::string_view kDefaultRelay = "https://relay.flashbots.net";

struct MevShareConfig {
    std::string rpc_url;
    kelvo_net::Secret signing_key;
    uint64_t max_wait_secs = 60;  // the time limit of a submission (0: kDefaultWaitSecs)
};

inline constexpr uint64_t kDefaultWaitSecs = 30;
// How much of a relay's error object enters an error text (then cut like an RPC body).
inline constexpr size_t kShownErrorBytes = 256;

struct MevShareClient {
    MevShareConfig config;
};

// {"id":1,"jsonrpc":"2.0","method":"eth_sendBundle","params":[{"blockNumber":"0x..","txs":["T"]}]}
std::string bundle_body(const std::string& signed_tx_hex, uint64_t block_number);

// The relay's header value "{address}:{signature}": the EIP-191 signature of "0x" + hex(keccak256(body)) by the key,
// and the key's address. On an unusable key the key parser's fault text (which never holds the key).
std::variant<std::string, std::string> signature_header(const kelvo_net::Secret& key, const std::string& body);

// A JSON value in the debug notation of relay error texts: Null, Bool(true), Number(-32000), String("x"),
// Array [..], Object {"k": ..} (object members in key order). Rendering stops soon after the text passes `limit`
// bytes, so only a bounded prefix is exact.
std::string debug_notation(const nlohmann::ordered_json& v, size_t limit = SIZE_MAX);

kelvo_net::Task<Outcome<std::string>> submit_transaction(MevShareClient client, std::string signed_tx_hex,
                                                         std::optional<uint64_t> block_number, CancelPtr cancel);

}  // namespace kelvo_defi::mev
