// The connection writer: the writing half of one market-data WebSocket connection, shared by the supervisor, the
// writer slot, the keep-alive task and `subscribe`. Every frame goes out under its mutex, one frame per
// acquisition, so frames never interleave. A send that is not done within `send_timeout` (its wait for the mutex
// included) ends the connection and fails with "websocket send timed out": a frame cut short cannot be resumed,
// and a peer that reads nothing must not hold a caller (the supervisor then reconnects).
#pragma once

#include "exchange/stream/signal.hpp"
#include "net/task.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kelvo_net { class WebSocket; }

namespace kelvo_exchange {

struct WsWriter {
    explicit WsWriter(std::shared_ptr<kelvo_net::WebSocket> connection,
                      stream::Clock::duration send_limit = std::chrono::seconds(5))
        : conn(std::move(connection)), send_timeout(send_limit) {}

    // Each returns the client's error text, or nothing when the frame was sent.
    kelvo_net::Task<std::optional<std::string>> send_text(std::string text);
    kelvo_net::Task<std::optional<std::string>> send_ping(std::string payload);

    std::shared_ptr<kelvo_net::WebSocket> conn;
    stream::Clock::duration send_timeout;
    stream::AsyncMutex mu;

private:
    kelvo_net::Task<std::optional<std::string>> send(bool ping, std::string data);
};

}  // namespace kelvo_exchange
