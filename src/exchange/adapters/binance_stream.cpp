// The Binance adapter's market-data side: connect / disconnect / subscribe, the supervisor's profile (combined
// streams switched on and the subscription list sent on every connection, Ping frames every 30 s, received Pings
// reported as `Control`) and the SUBSCRIBE message.
#include "exchange/adapters/binance.hpp"

#include "core/log/log.hpp"
#include "exchange/adapters/market_data.hpp"
#include "exchange/stream/parsers.hpp"
#include "exchange/stream/supervisor.hpp"
#include "exchange/stream/writer.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace kelvo_exchange::binance {

namespace asio = boost::asio;
namespace log = kelvo_core::log;
using kelvo_net::Task;

namespace {

constexpr std::string_view kTarget = "kelvo_exchange::adapters::binance";
// The name and log target passed to the shared connect and disconnect helpers.
constexpr adapters::Venue kVenue{"Binance", kTarget};

// Copies under the lock, so the mutex is not held across the awaits that follow.
std::vector<Symbol> copy_list(const Guarded<std::vector<Symbol>>& list) {
    std::lock_guard lock(list.mu);
    return list.value;
}

// Runs on each connection and reconnection through the profile; it returns nothing, so failures
// are only logged.
Task<void> subscribe_on_connect(std::shared_ptr<WsWriter> writer, stream::StreamShared shared) {
    // Combined streams first: every payload then names its stream, which partial books need for their symbol.
    if (auto err = co_await writer->send_text(stream::binance_combined_text(stream::now_ms()))) {
        log::event(log::Level::Warn, kTarget,
                   "subscribe on (re)connect failed: " + ExchangeError::websocket(*err).display());
        co_return;
    }
    // Checked after the first await, so a stop requested meanwhile skips the subscription send.
    if (shared.stop.requested()) co_return;
    std::vector<Symbol> symbols = copy_list(*shared.subscriptions);
    // With no symbols subscribed, only the combined-streams message goes out.
    if (symbols.empty()) co_return;
    Status sent = co_await BinanceAdapter::send_subscribe_msg(writer, BinanceAdapter::build_streams(symbols));
    if (!sent) log::event(log::Level::Warn, kTarget, "subscribe on (re)connect failed: " + sent.error().display());
}

}  // namespace

// Used both on connect and by `subscribe`; the writer's error becomes a `WebSocket` error.
Task<Status> BinanceAdapter::send_subscribe_msg(std::shared_ptr<WsWriter> writer, std::vector<std::string> names) {
    if (auto err = co_await writer->send_text(stream::binance_subscribe_text(stream::now_ms(), names)))
        co_return ExchangeError::websocket(*err);
    co_return Unit{};
}

void BinanceAdapter::start_ws(asio::any_io_executor executor, stream::StreamSettings settings,
                              const stream::StreamShared& shared) {
    stream::StreamProfile profile;
    profile.log_target = kTarget;
    profile.name = "Binance";
    profile.parse = &parse_ws_message;
    profile.subscribe_on_connect = subscribe_on_connect;
    profile.keep_alive_frame = stream::KeepAlive::Frame::Ping;
    profile.keep_alive_period = stream::kBinancePingPeriod;
    profile.control_on_ping = true;
    profile.error_as_display = true;
    // The settings come from `connect_market_data`; the profile carries what is specific to
    // Binance.
    stream::start_supervisor(executor, std::move(profile), shared, std::move(settings));
}

Task<Status> BinanceAdapter::connect() {
    co_return co_await adapters::connect_market_data(state_, kVenue, config().rest_base_url + "/api/v3/ping",
                                                     config().ws_url, stream_timing, &start_ws);
}

void BinanceAdapter::disconnect() { adapters::disconnect_market_data(*state_, kVenue); }

Task<Status> BinanceAdapter::subscribe(std::vector<Symbol> symbols) {
    // A copy of the shared pointer keeps the state alive across the awaits below.
    auto state = state_;
    // Symbols join the shared list before anything is sent, so the next connection subscribes them
    // even when this send fails or no writer exists.
    adapters::add_symbols(*state->subscriptions, symbols);
    std::vector<std::string> names = build_streams(symbols);
    log::event(log::Level::Info, kTarget, "Subscribing to " + std::to_string(names.size()) + " streams");
    std::shared_ptr<WsWriter> writer = stream::current_writer(stream::StreamShared::of(*state));
    // A null writer means no open connection; the call still succeeds and leaves the subscription
    // to the next connection.
    if (!writer) {
        log::event(log::Level::Warn, kTarget, "WebSocket not ready; subscription will be applied on reconnect");
        co_return Unit{};
    }
    co_return co_await send_subscribe_msg(std::move(writer), std::move(names));
}

}  // namespace kelvo_exchange::binance
