// WebSocket client over TCP or TLS (ws:// and wss://), on the runtime driving the caller, with the same proxy rules
// and certificate checks as the HTTP client (a proxy is always asked for a CONNECT tunnel). Pings from the server
// are answered automatically; reads return whole text or binary messages. Error texts never hold URL credentials.
//
// A peer may lie: a frame that breaks the protocol (a masked server frame, a control frame over 125 bytes, a text
// message that is not UTF-8, a message above the size limit) is a read error. After a Close from the peer or such a
// read error the closing handshake waits at most `closing_grace` for the peer to end the TCP connection, then ends
// it itself: a peer that keeps the connection open cannot hold the reader.
#pragma once

#include "net/http.hpp"
#include "net/task.hpp"

#include <chrono>
#include <cstdint>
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
    std::chrono::milliseconds closing_grace{2000};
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
    // Ends the connection at once, as `abort`, with `reason` as the transport error of the pending and later reads.
    virtual void expire(std::string reason) = 0;
    // Frames received so far, of every kind (control frames included): a peer that answers nothing leaves it still.
    virtual uint64_t frames_received() const = 0;
    // Whether bytes from the peer wait in the socket, not yet read.
    virtual bool has_unread_bytes() = 0;
};

}  // namespace kelvo_net
