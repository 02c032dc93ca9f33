// The market-data supervisor: one background task per `connect` that keeps one WebSocket connection open. It
// connects (10-second limit per attempt), subscribes the whole subscription list over each new connection, runs the
// connection's keep-alive task, hands every text frame to the exchange's parser, updates the ticker and depth caches
// and puts every parsed message on the message channel; when the connection ends it reconnects.
//
// Waits: a failed attempt is followed by the next backoff wait (initial x multiplier, growing by the multiplier up to
// `max_backoff_sec`); more than `max_retries` consecutive failures end the supervisor with an ERROR line. A
// connection that stayed open less than `stable_after` (10 s) is also followed by the next backoff wait, so a server
// that accepts and closes at once cannot drive a tight reconnect loop; such quick closes do not count as failures.
// Only a connection that stayed open `stable_after` or more is followed by an immediate reconnection with the backoff
// reset.
//
// Shutdown: the task keeps the shutdown signal's generation from its start, and checks it at every step and after
// every wait, so a `disconnect` that came while it was connecting or sending is still seen: a handshake in progress
// is abandoned (its connection, if it completes, is closed unused), nothing more is subscribed, and the connection's
// read and keep-alive end.
#pragma once

#include "exchange/stream/messages.hpp"
#include "exchange/stream/signal.hpp"
#include "exchange/traits.hpp"
#include "net/task.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_exchange::stream {

// Next wait: the smaller of `current` x multiplier (in 64-bit floating point, rounded to the nearest nanosecond)
// and `max_backoff_sec`. A product that is negative, not a number or beyond a duration's range gives the maximum.
Clock::duration next_backoff(Clock::duration current, const ReconnectConfig& config);
Clock::duration initial_backoff(const ReconnectConfig& config);

// The adapter state a supervisor works on (shared handles).
struct StreamShared {
    std::shared_ptr<MessageChannel> channel;
    std::shared_ptr<Guarded<std::unordered_map<std::string, DepthSnapshot>>> depth_cache;
    std::shared_ptr<Guarded<std::unordered_map<std::string, Ticker>>> ticker_cache;
    std::shared_ptr<Guarded<std::vector<Symbol>>> subscriptions;
    std::shared_ptr<Guarded<std::shared_ptr<WsWriter>>> writer_slot;
    StopView stop;

    static StreamShared of(AdapterState& state);
};

// What differs between the exchanges.
struct StreamProfile {
    std::string_view log_target;
    std::string_view name;  // "Binance", "OKX"
    Result<WsMessage> (*parse)(std::string_view text) = nullptr;
    // Sends the subscription messages over a fresh connection and logs their failures.
    std::function<kelvo_net::Task<void>(std::shared_ptr<WsWriter>, StreamShared)> subscribe_on_connect;
    KeepAlive::Frame keep_alive_frame = KeepAlive::Frame::Ping;
    Clock::duration keep_alive_period = kBinancePingPeriod;
    bool control_on_ping = false;  // a received Ping puts `Control` on the channel
    bool control_on_pong = false;  // a received Pong puts `Control` on the channel
    bool error_as_display = false; // connection failures are shown as "websocket error: {}"
};

struct StreamSettings {
    std::string url;
    ReconnectConfig reconnect;
    std::optional<std::string> proxy;
    Clock::duration connect_timeout = std::chrono::seconds(10);
    Clock::duration stable_after = std::chrono::seconds(10);
    Clock::duration send_timeout = std::chrono::seconds(5);
    std::chrono::milliseconds closing_grace{2000};
    std::optional<Clock::duration> keep_alive_period;  // the profile's when not set
    size_t max_message_bytes = size_t{1} << 20;
};

// Starts the supervisor on `executor` and returns at once; the task ends by itself.
void start_supervisor(boost::asio::any_io_executor executor, StreamProfile profile, StreamShared shared,
                      StreamSettings settings);

// The cache update of one parsed message (ticker and depth entries replaced whole), then the message channel.
void deliver(WsMessage message, const StreamShared& shared);

// The writer of the current connection, if any (the slot's lock is held only to copy the handle).
std::shared_ptr<WsWriter> current_writer(const StreamShared& shared);

}  // namespace kelvo_exchange::stream
