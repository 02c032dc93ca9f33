// The Binance adapter's market-data side: connect / disconnect / subscribe, the supervisor's profile (combined
// streams switched on and the subscription list sent on every connection, Ping frames every 30 s, received Pings
// reported as `Control`) and the SUBSCRIBE message.
#include "exchange/adapters/binance.hpp"

#include "core/log/log.hpp"
#include "exchange/notify.hpp"
#include "exchange/stream/parsers.hpp"
#include "exchange/stream/supervisor.hpp"
#include "exchange/stream/writer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvo_exchange::binance {

namespace asio = boost::asio;
namespace log = kelvo_core::log;
using kelvo_net::Task;

namespace {

constexpr std::string_view kTarget = "kelvo_exchange::adapters::binance";

std::vector<Symbol> copy_list(const Guarded<std::vector<Symbol>>& list) {
    std::lock_guard lock(list.mu);
    return list.value;
}

void add_symbols(Guarded<std::vector<Symbol>>& list, const std::vector<Symbol>& symbols) {
    std::lock_guard lock(list.mu);
    for (const Symbol& s : symbols) {
        bool listed = false;
        for (const Symbol& have : list.value) listed = listed || have.text() == s.text();
        if (!listed) list.value.push_back(s);
    }
}

Task<void> subscribe_on_connect(std::shared_ptr<WsWriter> writer, stream::StreamShared shared) {
    // Combined streams first: every payload then names its stream, which partial books need for their symbol.
    if (auto err = co_await writer->send_text(stream::binance_combined_text(stream::now_ms()))) {
        log::event(log::Level::Warn, kTarget,
                   "subscribe on (re)connect failed: " + ExchangeError::websocket(*err).display());
        co_return;
    }
    if (shared.stop.requested()) co_return;
    std::vector<Symbol> symbols = copy_list(*shared.subscriptions);
    if (symbols.empty()) co_return;
    Status sent = co_await BinanceAdapter::send_subscribe_msg(writer, BinanceAdapter::build_streams(symbols));
    if (!sent) log::event(log::Level::Warn, kTarget, "subscribe on (re)connect failed: " + sent.error().display());
}

}  // namespace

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
    stream::start_supervisor(executor, std::move(profile), shared, std::move(settings));
}

Task<Status> BinanceAdapter::connect() {
    auto state = state_;
    std::string url = state->config.rest_base_url + "/api/v3/ping";
    kelvo_net::HttpRequest request;
    request.url = url;
    kelvo_net::HttpResult result = co_await state->http->send(std::move(request), [](unsigned) { return false; });
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) co_return network_error(*err, url);
    unsigned status = std::get<kelvo_net::HttpResponse>(result).status;
    if (status < 200 || status > 299) co_return ExchangeError::connection_failed("Binance REST ping failed");

    auto executor = co_await asio::this_coro::executor;
    stream::StreamSettings settings;
    settings.url = state->config.ws_url;
    settings.reconnect = state->config.reconnect;
    if (state->config.proxy) settings.proxy = normalize_proxy(*state->config.proxy);
    settings.connect_timeout = stream_timing.connect_timeout;
    settings.stable_after = stream_timing.stable_after;
    start_ws(executor, std::move(settings), stream::StreamShared::of(*state));

    asio::steady_timer pause(executor, std::chrono::milliseconds(500));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    state->connected = true;
    log::event(log::Level::Info, kTarget, "Binance adapter connected");
    co_return Unit{};
}

void BinanceAdapter::disconnect() {
    state_->connected = false;
    state_->shutdown->notify_waiters();
    log::event(log::Level::Info, kTarget, "Binance adapter disconnected");
}

Task<Status> BinanceAdapter::subscribe(std::vector<Symbol> symbols) {
    auto state = state_;
    add_symbols(*state->subscriptions, symbols);
    std::vector<std::string> names = build_streams(symbols);
    log::event(log::Level::Info, kTarget, "Subscribing to " + std::to_string(names.size()) + " streams");
    std::shared_ptr<WsWriter> writer = stream::current_writer(stream::StreamShared::of(*state));
    if (!writer) {
        log::event(log::Level::Warn, kTarget, "WebSocket not ready; subscription will be applied on reconnect");
        co_return Unit{};
    }
    co_return co_await send_subscribe_msg(std::move(writer), std::move(names));
}

}  // namespace kelvo_exchange::binance
