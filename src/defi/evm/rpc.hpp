// The per-call JSON-RPC client of EVM access, and the settings of one node endpoint.
// A client is built for one operation from the configured URL and dropped with it. Its requests go over the kept-alive
// connections of the provider the settings belong to (`NodeConnections`), or, for settings of no provider, over a
// connection of their own. Each request has a total time limit of the endpoint's `timeout_ms`, waiting for a
// connection included.
// Node URLs often carry credentials (user-info, API keys in the query): `redact_rpc_url` is the only form of the URL
// that any error text, repr or log line shows.
#pragma once

#include "defi/cancel.hpp"
#include "defi/error.hpp"
#include "defi/evm/abi.hpp"
#include "net/task.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo_net { class HttpClient; }

namespace kelvo_defi::evm {

// The HTTP clients of one provider's node, each with at most one kept-alive connection and serving one request at a
// time: a request takes an idle one, opens a new one while fewer than `kMaxOpen` exist, or else waits for the next
// one handed back. A client goes back to the pool only after a complete reply that answers its own request; one whose
// request failed, timed out or was cancelled is dropped with its connection, so nothing half read is ever reused.
// Requests over these connections are numbered from 1: the id tells a request's answer from any other reply a
// node (or a box in between) left on a kept connection.
class NodeConnections {
public:
    static constexpr size_t kMaxOpen = 64;

    // The id of the next request to this node, unique among the provider's requests.
    uint64_t next_request_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

    // A client for one request, or the failure text ("operation timed out" when none came free within `wait`).
    kelvo_net::Task<std::variant<std::shared_ptr<kelvo_net::HttpClient>, std::string>> acquire(
        std::chrono::milliseconds timeout, std::chrono::steady_clock::duration wait);
    // Hands `client` back after its request: kept when `reusable`, else dropped (its place goes to a waiter).
    void release(std::shared_ptr<kelvo_net::HttpClient> client, bool reusable);

private:
    struct Waiter;
    std::mutex m_;
    std::vector<std::shared_ptr<kelvo_net::HttpClient>> idle_;
    size_t open_ = 0;  // clients idle or serving a request, and places handed to waiters
    std::deque<std::shared_ptr<Waiter>> waiters_;
    std::atomic<uint64_t> next_id_{1};
};

struct ProviderConfig {
    std::string rpc_url;  // as given; checked only when a call parses it
    Chain chain = Chain::Ethereum;
    uint64_t timeout_ms = 5000;
    uint32_t max_retries = 3;  // carried and shown; requests are sent once
    // The connections of the provider these settings belong to, shared by every copy (none: each client its own).
    std::shared_ptr<NodeConnections> connections;

    static ProviderConfig for_chain(Chain chain, std::string rpc_url);
};

// The URL parser's fault text for `url`, or nullopt when it is an absolute http/https URL with a host:
// "relative URL without a base", "unsupported scheme: {}", "empty host", "invalid port number",
// "invalid IPv6 address", "invalid domain character".
std::optional<std::string> rpc_url_fault(std::string_view url);

// The URL with its user-info, its query and its fragment each replaced by "***" ("https://***@host/v3?***#***"); a
// URL with none of them is returned unchanged. The text is read as kelvo_net::redact_url reads it (a password holding
// '/', '?' or '#' makes the URL unusable but stays hidden all the same; so does one in a loosely written URL).
std::string redact_rpc_url(std::string_view url);

// Replies of nodes and relays are read within bounds: a body of at most kMaxReplyBytes, and a tree of at most
// kMaxReplyValues values (a few tens of MB at most; a real answer of the methods used here holds far fewer).
inline constexpr size_t kMaxReplyBytes = size_t{16} << 20;
inline constexpr size_t kMaxReplyValues = 200'000;

// Why `reply` (an object) is not the JSON-RPC 2.0 answer to the request sent with `request_id`, or nullopt when it
// is: "missing field `jsonrpc`", "unsupported JSON-RPC version: {}", "missing field `id`",
// "response id {} does not match request id {}". An error answer may carry a null id (a node that could not read
// the request has none to give).
std::optional<std::string> envelope_fault(const nlohmann::ordered_json& reply, uint64_t request_id);

// A failed request: the client's display text (already free of credentials).
struct RpcFailure {
    std::string text;
};

class RpcClient {
public:
    // Parses the configured URL; on failure the parser's text. Sends nothing. When `cancel` fires, a request in
    // flight is abandoned (its connection closed) and no further request is sent.
    static std::variant<RpcClient, std::string> connect(const ProviderConfig& config, CancelPtr cancel = nullptr);

    // One JSON-RPC request, under the next id of the provider's numbering; the reply's `result`.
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
    std::shared_ptr<NodeConnections> connections_;
    uint64_t own_next_id_ = 1;  // the numbering of a client of no provider
};

}  // namespace kelvo_defi::evm
