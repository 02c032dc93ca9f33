// Timing of an adapter's market-data connection: the limit of one connection attempt (TCP, TLS and handshake), how
// long a connection must stay open to count as stable (see the supervisor), and the limits that keep a lying peer
// from stalling it: every frame sent (its wait for the writer included) within `send_timeout`, the closing
// handshake within `closing_grace`, and the keep-alive period (the exchange's own unless set here; a peer from which
// nothing at all came over two keep-alive periods is taken as gone).
#pragma once

#include <chrono>
#include <optional>

namespace kelvo_exchange::stream {

struct StreamTiming {
    std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration stable_after = std::chrono::seconds(10);
    std::chrono::steady_clock::duration send_timeout = std::chrono::seconds(5);
    std::chrono::milliseconds closing_grace{2000};
    std::optional<std::chrono::steady_clock::duration> keep_alive_period;
};

}  // namespace kelvo_exchange::stream
