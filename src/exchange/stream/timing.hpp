// Timing of an adapter's market-data connection: the limit of one connection attempt (TCP, TLS and handshake) and
// how long a connection must stay open to count as stable (see the supervisor).
#pragma once

#include <chrono>

namespace kelvo_exchange::stream {

struct StreamTiming {
    std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration stable_after = std::chrono::seconds(10);
};

}  // namespace kelvo_exchange::stream
