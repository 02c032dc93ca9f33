/*
 * A background reconnecting task per stream: `start_supervisor` spawns `supervise`, which
 * alternates an optional backoff sleep, `open_unless_stopped`, and `run_connection`.
 * `run_connection` publishes the connection's writer in the shared slot, runs the profile's
 * subscription step, spawns the keep-alive and hands control to `read_loop`, which parses text
 * frames and passes them to `deliver`. Each stage registers its own `on_stop` hook, held in a
 * local `hook` for as long as the stage lasts, so a shutdown wakes its sleep or aborts its socket.
 * Backoff arithmetic saturates, so no configuration can overflow a duration or deadline.
 */
#include "exchange/stream/supervisor.hpp"

#include "core/log/log.hpp"
#include "exchange/notify.hpp"
#include "exchange/stream/writer.hpp"
#include "net/websocket.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <cmath>
#include <limits>

namespace kelvo_exchange::stream {

namespace asio = boost::asio;
namespace log = kelvo_core::log;
using kelvo_net::Task;

namespace {

constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();

// `!(ns >= 0)` is also true for NaN, so NaN and negative inputs both give zero. Values past the
// 64-bit nanosecond range give the largest duration. For example, 1.5e9 gives 1.5 s.
Clock::duration saturating_ns(long double ns) {
    if (!(ns >= 0)) return Clock::duration::zero();
    if (ns >= (long double)kMaxNs) return Clock::duration(kMaxNs);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds((int64_t)ns));
}

// For example, `max_backoff_sec` 30 gives 3e10 ns, a 30 s cap.
Clock::duration max_backoff(const ReconnectConfig& c) { return saturating_ns((long double)c.max_backoff_sec * 1e9L); }

// Adding to `now` could overflow the time point, so a duration that reaches past the end gives
// `time_point::max`, which means sleeping until woken.
Clock::time_point deadline_after(Clock::duration d) {
    auto now = Clock::now();
    if (d >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + d;
}

}  // namespace

// For example, `initial_backoff_ms` 500 gives 5e8 ns.
Clock::duration initial_backoff(const ReconnectConfig& c) { return saturating_ns((long double)c.initial_backoff_ms * 1e6L); }

Clock::duration next_backoff(Clock::duration current, const ReconnectConfig& config) {
    const Clock::duration cap = max_backoff(config);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(current).count();
    // Whole seconds and the fractional remainder are converted separately, so a large count keeps
    // its sub-second part. For example, 1500000000 ns gives 1 + 0.5 = 1.5.
    double seconds = (double)(ns / 1000000000) + (double)(ns % 1000000000) / 1e9;
    double product = seconds * config.backoff_multiplier;
    // A negative, infinite or NaN multiplier lands here and gives the cap.
    if (!std::isfinite(product) || product < 0) return cap;
    double product_ns = product * 1e9;
    // The bound is the first double past the signed 64-bit nanosecond range, so `llrint` only
    // receives values it can represent. For example, 1.5 s x 2 gives 3e9 ns, which is kept when
    // the cap is 30 s.
    if (product_ns >= 9.2233720368547758e18) return cap;
    Clock::duration next(std::llrint(product_ns));  // to nearest, ties to even (the default rounding mode)
    return next < cap ? next : cap;
}

// The `StopView` records the shutdown generation now, so a `disconnect` after this call counts as
// a stop for this supervisor.
StreamShared StreamShared::of(AdapterState& state) {
    return StreamShared{state.channel,       state.depth_cache, state.ticker_cache,
                        state.subscriptions, state.writer,      StopView(state.shutdown)};
}

// Each cache is keyed by symbol text, and a newer message replaces the older entry whole. The
// cache lock is released at the end of its branch, before the message goes on the channel. Other
// message kinds only reach the channel.
void deliver(WsMessage message, const StreamShared& shared) {
    if (auto* t = std::get_if<Ticker>(&message)) {
        auto& cache = *shared.ticker_cache;
        std::lock_guard lock(cache.mu);
        cache.value.insert_or_assign(t->symbol.text(), *t);
    } else if (auto* d = std::get_if<DepthSnapshot>(&message)) {
        auto& cache = *shared.depth_cache;
        std::lock_guard lock(cache.mu);
        cache.value.insert_or_assign(d->symbol.text(), *d);
    }
    shared.channel->send(std::move(message));
}

// The handle is copied under the lock, and the caller uses the copy without holding it.
std::shared_ptr<WsWriter> current_writer(const StreamShared& shared) {
    std::lock_guard lock(shared.writer_slot->mu);
    return shared.writer_slot->value;
}

namespace {

void put_writer(const StreamShared& shared, std::shared_ptr<WsWriter> writer) {
    std::lock_guard lock(shared.writer_slot->mu);
    shared.writer_slot->value = std::move(writer);
}

// Empties the slot unless another supervisor's connection has taken it meanwhile.
void clear_writer(const StreamShared& shared, const std::shared_ptr<WsWriter>& mine) {
    // The pointer is compared before resetting, so a supervisor ending late cannot remove a newer
    // connection's writer.
    std::lock_guard lock(shared.writer_slot->mu);
    if (shared.writer_slot->value == mine) shared.writer_slot->value.reset();
}

using Opened = std::variant<std::unique_ptr<kelvo_net::WebSocket>, kelvo_net::WsError>;

// Shared between the waiting task and `run_open`, so the result slot stays valid when the wait is
// abandoned. The connection arriving later is then released with it.
struct PendingOpen {
    explicit PendingOpen(asio::any_io_executor ex) : waker(ex) {}
    Sleeper waker;
    std::optional<Opened> result;
};

// Holding `pending` by `shared_ptr` keeps the slot and waker alive until the connect completes,
// whoever is still waiting.
Task<void> run_open(std::shared_ptr<PendingOpen> pending, std::string url, kelvo_net::WsOptions options) {
    Opened r = co_await kelvo_net::WebSocket::connect(std::move(url), std::move(options));
    pending->result.emplace(std::move(r));
    pending->waker.wake();
}

// One connection attempt, abandoned when the shutdown comes first (its connection, should it open later, is closed
// unused when the attempt's task ends). Nothing when stopped.
Task<std::optional<Opened>> open_unless_stopped(const StreamProfile& profile, const StreamShared& shared,
                                                const StreamSettings& settings) {
    auto ex = co_await asio::this_coro::executor;
    kelvo_net::WsOptions options;
    // The timeout is truncated to whole milliseconds for the client.
    options.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings.connect_timeout);
    options.proxy = settings.proxy;
    options.max_message_bytes = settings.max_message_bytes;
    options.closing_grace = settings.closing_grace;
    auto channel = shared.channel;
    const bool on_ping = profile.control_on_ping, on_pong = profile.control_on_pong;
    // The control callback is installed only when the profile asks for `Control` on pings or
    // pongs.
    if (on_ping || on_pong) {
        options.on_control = [channel, on_ping, on_pong](kelvo_net::WsControl kind, std::string_view) {
            // Pings are answered with a Pong carrying their payload by the client itself.
            if ((kind == kelvo_net::WsControl::Ping && on_ping) || (kind == kelvo_net::WsControl::Pong && on_pong))
                channel->send(ws::Control{});
        };
    }
    auto pending = std::make_shared<PendingOpen>(ex);
    std::weak_ptr<PendingOpen> weak = pending;
    // A shutdown wakes the waiter below; the weak pointer lets the hook outlive an attempt that
    // has already finished.
    auto hook = shared.stop.on_stop(ex, [weak] {
        if (auto p = weak.lock()) p->waker.wake();
    });
    asio::co_spawn(ex, run_open(pending, settings.url, std::move(options)), asio::detached);
    while (!pending->result && !shared.stop.requested()) co_await pending->waker.sleep_until(Clock::time_point::max());
    // Stop is checked before the result, so a connection that opened just as the shutdown came is
    // still given up.
    if (shared.stop.requested()) co_return std::nullopt;
    co_return std::move(*pending->result);
}

// Reads until the connection ends; true when the shutdown ended it.
Task<bool> read_loop(std::shared_ptr<kelvo_net::WebSocket> conn, const StreamProfile& profile,
                     const StreamShared& shared) {
    for (;;) {
        if (shared.stop.requested()) co_return true;
        auto r = co_await conn->read();
        // Stop is checked again after the read, because a read can complete with data after the
        // shutdown was requested. Such data is never delivered.
        if (shared.stop.requested()) co_return true;
        if (auto* err = std::get_if<kelvo_net::WsError>(&r)) {
            // A `Closed` error is the ordinary end of a connection and is not logged.
            if (err->kind != kelvo_net::WsError::Kind::Closed)
                log::event(log::Level::Warn, profile.log_target,
                           std::string(profile.name) + " WebSocket read error: " + err->text);
            co_return false;
        }
        auto& frame = std::get<kelvo_net::WsMessage>(r);
        // Binary frames are skipped without parsing.
        if (frame.binary) continue;
        Result<WsMessage> parsed = profile.parse(frame.data);
        if (!parsed) continue;  // not JSON: dropped without a word
        deliver(std::move(parsed.value()), shared);
    }
}

// Runs one open connection; true when the shutdown ended it.
Task<bool> run_connection(std::shared_ptr<kelvo_net::WebSocket> conn, const StreamProfile& profile,
                          const StreamShared& shared, const StreamSettings& settings) {
    auto ex = co_await asio::this_coro::executor;
    // Whatever ends this connection (its read loop, or the runtime going away with the task suspended), the writer
    // slot lets go of it and its keep-alive stops, so nothing outlives the runtime that owns the socket.
    struct End {
        StreamShared shared;
        std::shared_ptr<WsWriter> writer;
        std::shared_ptr<KeepAlive::Handle> keep_alive;
        // The destructor runs on both the normal return and destruction of the suspended frame. It
        // clears the slot first so no sender picks up this writer, then stops the keep-alive, then
        // aborts the socket.
        ~End() {
            clear_writer(shared, writer);
            KeepAlive::stop(keep_alive);
            writer->conn->abort();
        }
    } end{shared, std::make_shared<WsWriter>(conn, settings.send_timeout), nullptr};
    put_writer(shared, end.writer);
    std::weak_ptr<kelvo_net::WebSocket> weak = conn;
    // The shutdown ends a pending read or send by closing the socket.
    auto hook = shared.stop.on_stop(ex, [weak] {
        if (auto c = weak.lock()) c->abort();
    });
    // This starts true so that a shutdown seen before the read loop reports the connection as
    // ended by the shutdown.
    bool by_shutdown = true;
    if (!shared.stop.requested()) co_await profile.subscribe_on_connect(end.writer, shared);
    if (!shared.stop.requested()) {
        end.keep_alive = KeepAlive::spawn(ex, end.writer, shared.stop, profile.keep_alive_frame,
                                          settings.keep_alive_period.value_or(profile.keep_alive_period));
        by_shutdown = co_await read_loop(conn, profile, shared);
    }
    co_return by_shutdown || shared.stop.requested();
}

Task<void> supervise(StreamProfile profile, StreamShared shared, StreamSettings settings) {
    auto ex = co_await asio::this_coro::executor;
    const ReconnectConfig& rc = settings.reconnect;
    // The sleeper is shared so the stop hook can hold it weakly and do nothing once this task has
    // ended.
    auto sleeper = std::make_shared<Sleeper>(ex);
    std::weak_ptr<Sleeper> weak = sleeper;
    auto hook = shared.stop.on_stop(ex, [weak] {
        if (auto s = weak.lock()) s->wake();
    });
    const std::string name(profile.name);
    // `attempts` counts consecutive failed opens and is reset by any successful open. With
    // `max_retries` 3, the fourth failure in a row ends the supervisor.
    uint32_t attempts = 0;
    Clock::duration backoff = initial_backoff(rc);
    // The first connection is made without waiting.
    bool wait = false;
    for (;;) {
        if (shared.stop.requested()) co_return;
        if (wait) {
            co_await sleeper->sleep_until(deadline_after(backoff));
            if (shared.stop.requested()) co_return;
        }
        std::optional<Opened> opened = co_await open_unless_stopped(profile, shared, settings);
        if (!opened) co_return;
        if (auto* err = std::get_if<kelvo_net::WsError>(&*opened)) {
            ++attempts;
            std::string why = profile.error_as_display ? ExchangeError::websocket(err->text).display() : err->text;
            if (attempts > rc.max_retries) {
                log::event(log::Level::Error, profile.log_target,
                           name + " WebSocket reconnect failed after " + std::to_string(attempts) + " attempts: " + why);
                co_return;
            }
            log::event(log::Level::Warn, profile.log_target,
                       name + " WebSocket connect failed (attempt " + std::to_string(attempts) + "): " + why);
            // The backoff grows before the first wait, so the first wait after a failure is
            // initial x multiplier. For example, 500 ms x 2 gives a 1 s wait.
            backoff = next_backoff(backoff, rc);
            wait = true;
            continue;
        }
        attempts = 0;
        std::shared_ptr<kelvo_net::WebSocket> conn = std::move(std::get<0>(*opened));
        const auto opened_at = Clock::now();
        bool by_shutdown = co_await run_connection(conn, profile, shared, settings);
        // The supervisor's reference is released before any wait or new attempt.
        conn.reset();
        if (by_shutdown || shared.stop.requested()) co_return;
        log::event(log::Level::Warn, profile.log_target, name + " WebSocket read loop exited, will reconnect");
        // A connection that stayed up `stable_after` or longer reconnects at once with the backoff
        // reset. A shorter one waits the next backoff, without counting as a failed attempt.
        if (Clock::now() - opened_at >= settings.stable_after) {
            backoff = initial_backoff(rc);
            wait = false;
        } else {
            backoff = next_backoff(backoff, rc);
            wait = true;
        }
    }
}

}  // namespace

void start_supervisor(asio::any_io_executor executor, StreamProfile profile, StreamShared shared,
                      StreamSettings settings) {
    // The task is detached; `supervise` ends by itself on shutdown or after too many failures.
    asio::co_spawn(executor, supervise(std::move(profile), std::move(shared), std::move(settings)), asio::detached);
}

}  // namespace kelvo_exchange::stream
