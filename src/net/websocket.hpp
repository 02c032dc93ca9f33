// WebSocket client over TCP or TLS (ws:// and wss://), on the runtime driving the caller, with the same proxy rules
// and certificate checks as the HTTP client (a proxy is always asked for a CONNECT tunnel). Pings from the server
// are answered automatically; reads return whole text or binary messages. Error texts never hold URL credentials.
#pragma once

#include "net/http.hpp"
#include "net/task.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_net {

enum class WsControl { Ping, Pong, Close };

struct WsOptions {
    std::optional<std::chrono::milliseconds> connect_timeout;  // TCP, tunnel, TLS and upgrade together
    std::optional<std::string> proxy;                          // instead of the environment's proxies
    std::vector<Header> headers;                               // extra headers of the upgrade request
    size_t max_message_bytes = size_t{16} << 20;
    // Told of every control frame received while `read` runs (pings are still answered automatically).
    std::function<void(WsControl, std::string_view payload)> on_control;
};

struct WsMessage {
    bool binary = false;
    std::string data;
};

struct WsError {
    enum class Kind { Builder, Connect, Closed, Transport };
    Kind kind;
    std::string text;
};

class WebSocket {
public:
    static Task<std::variant<std::unique_ptr<WebSocket>, WsError>> connect(std::string url, WsOptions options);
    virtual ~WebSocket() = default;

    virtual Task<std::optional<WsError>> send_text(std::string text) = 0;
    virtual Task<std::optional<WsError>> send_binary(std::string data) = 0;
    virtual Task<std::optional<WsError>> ping(std::string payload) = 0;
    // The next message; a close by the peer is WsError::Kind::Closed with its reason.
    virtual Task<std::variant<WsMessage, WsError>> read() = 0;
    // Sends a normal close and waits for the peer's answer (errors are ignored).
    virtual Task<void> close() = 0;
    // Ends the connection at once: pending reads and writes fail (for shutting a reader task down).
    virtual void abort() = 0;
};

}  // namespace kelvo_net
