// The per-call JSON-RPC client of EVM access, and the settings of one node endpoint.
// A client is built for one operation from the configured URL and dropped with it: its own HTTP client, connection
// and TLS session, nothing cached. Each request has a total time limit of the endpoint's `timeout_ms`.
// Node URLs often carry credentials (user-info, API keys in the query): `redact_rpc_url` is the only form of the URL
// that any error text, repr or log line shows.
#pragma once

#include "defi/cancel.hpp"
#include "defi/error.hpp"
#include "defi/evm/abi.hpp"
#include "net/task.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo_net { class HttpClient; }

namespace kelvo_defi::evm {

struct ProviderConfig {
    std::string rpc_url;  // as given; checked only when a call parses it
    Chain chain = Chain::Ethereum;
    uint64_t timeout_ms = 5000;
    uint32_t max_retries = 3;  // carried and shown; requests are sent once

    static ProviderConfig for_chain(Chain chain, std::string rpc_url);
};

// The URL parser's fault text for `url`, or nullopt when it is an absolute http/https URL with a host:
// "relative URL without a base", "unsupported scheme: {}", "empty host", "invalid port number",
// "invalid IPv6 address", "invalid domain character".
std::optional<std::string> rpc_url_fault(std::string_view url);

// The URL with its user-info, its query and its fragment each replaced by "***" ("https://***@host/v3?***#***"); a
// URL with none of them is returned unchanged. User-info ends at the last '@' of the text: a password holding '/',
// '?' or '#' makes the URL unusable but must stay hidden all the same.
std::string redact_rpc_url(std::string_view url);

// Replies of nodes and relays are read within bounds: a body of at most kMaxReplyBytes, and a tree of at most
// kMaxReplyValues values (a few tens of MB at most; a real answer of the methods used here holds far fewer).
inline constexpr size_t kMaxReplyBytes = size_t{16} << 20;
inline constexpr size_t kMaxReplyValues = 200'000;

// Why `reply` (an object) is not the JSON-RPC 2.0 answer to a request sent with id 1, or nullopt when it is:
// "missing field `jsonrpc`", "unsupported JSON-RPC version: {}", "missing field `id`",
// "response id {} does not match request id 1". An error answer may carry a null id (a node that could not read
// the request has none to give).
std::optional<std::string> envelope_fault(const nlohmann::ordered_json& reply);

// A failed request: the client's display text (already free of credentials).
struct RpcFailure {
    std::string text;
};

class RpcClient {
public:
    // Parses the configured URL; on failure the parser's text. Sends nothing. When `cancel` fires, a request in
    // flight is abandoned (its connection closed) and no further request is sent.
    static std::variant<RpcClient, std::string> connect(const ProviderConfig& config, CancelPtr cancel = nullptr);

    // One JSON-RPC request; the reply's `result`.
    kelvo_net::Task<std::variant<nlohmann::ordered_json, RpcFailure>> request(std::string method, std::string params_json);
    // A method answering one hexadecimal quantity ("eth_chainId", "eth_blockNumber").
    kelvo_net::Task<std::variant<uint64_t, RpcFailure>> quantity(std::string method);
    // "eth_call" with only `to` and `input` set, for the node's latest block.
    kelvo_net::Task<std::variant<Bytes, RpcFailure>> call(Address to, Bytes input);

    // The RpcError of a failed request: the redacted URL, status 0, the failure text (cut).
    DefiError wrap_rpc_error(const RpcFailure& f) const;

private:
    RpcClient() = default;
    std::string url_;
    std::string shown_url_;
    uint64_t timeout_ms_ = 0;
    CancelPtr cancel_;
};

}  // namespace kelvo_defi::evm
