// The connection writer: the writing half of one market-data WebSocket connection, shared by the supervisor, the
// writer slot, the keep-alive task and `subscribe`. Every frame goes out under its mutex, one frame per
// acquisition, so frames never interleave.
#pragma once

#include "exchange/stream/signal.hpp"
#include "net/task.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kelvo_net { class WebSocket; }

namespace kelvo_exchange {

struct WsWriter {
    explicit WsWriter(std::shared_ptr<kelvo_net::WebSocket> connection) : conn(std::move(connection)) {}

    // Each returns the client's error text, or nothing when the frame was sent.
    kelvo_net::Task<std::optional<std::string>> send_text(std::string text);
    kelvo_net::Task<std::optional<std::string>> send_ping(std::string payload);

    std::shared_ptr<kelvo_net::WebSocket> conn;
    stream::AsyncMutex mu;
};

}  // namespace kelvo_exchange
