/*
 * Connects and disconnects an adapter's market data and keeps its subscription list.
 * `connect_market_data` checks the REST ping, then starts the stream supervisor through the
 * adapter's `start`, using settings built from the config and timing. It then waits 500 ms and
 * sets `connected`. `disconnect_market_data` clears that flag and wakes the shutdown waiters.
 * `add_symbols` holds the list's mutex, which the stream side also locks when it copies the list.
 */
#include "exchange/adapters/market_data.hpp"

#include "core/log/log.hpp"
#include "exchange/http.hpp"
#include "exchange/notify.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvo_exchange::adapters {

namespace asio = boost::asio;
namespace log = kelvo_core::log;

kelvo_net::Task<Status> connect_market_data(std::shared_ptr<AdapterState> state, Venue venue, std::string ping_url,
                                            std::string ws_url, stream::StreamTiming timing, StreamStart start) {
    kelvo_net::HttpRequest request;
    request.url = ping_url;
    // Only the ping's status is examined; the predicate is false for every status.
    kelvo_net::HttpResult result = co_await state->http->send(std::move(request), [](unsigned) { return false; });
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) co_return network_error(*err, ping_url);
    unsigned status = std::get<kelvo_net::HttpResponse>(result).status;
    if (status < 200 || status > 299)
        co_return ExchangeError::connection_failed(std::string(venue.name) + " REST ping failed");

    // The supervisor starts on the executor this coroutine runs on.
    auto executor = co_await asio::this_coro::executor;
    stream::StreamSettings settings;
    settings.url = std::move(ws_url);
    settings.reconnect = state->config.reconnect;
    if (state->config.proxy) settings.proxy = normalize_proxy(*state->config.proxy);
    settings.connect_timeout = timing.connect_timeout;
    settings.stable_after = timing.stable_after;
    settings.send_timeout = timing.send_timeout;
    settings.closing_grace = timing.closing_grace;
    settings.keep_alive_period = timing.keep_alive_period;
    start(executor, std::move(settings), stream::StreamShared::of(*state));

    // An error from the wait is captured and not checked, so the state is marked connected either
    // way.
    asio::steady_timer pause(executor, std::chrono::milliseconds(500));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    state->connected = true;
    log::event(log::Level::Info, venue.log_target, std::string(venue.name) + " adapter connected");
    co_return Unit{};
}

void disconnect_market_data(AdapterState& state, Venue venue) {
    state.connected = false;
    // The flag is cleared before the waiters are woken, so checks of `connected` already fail by
    // the time they run.
    state.shutdown->notify_waiters();
    log::event(log::Level::Info, venue.log_target, std::string(venue.name) + " adapter disconnected");
}

void add_symbols(Guarded<std::vector<Symbol>>& list, const std::vector<Symbol>& symbols) {
    std::lock_guard lock(list.mu);
    for (const Symbol& s : symbols) {
        bool listed = false;
        // Compared by text, including entries appended earlier in this call: the list [BTCUSDT]
        // with input [ETHUSDT, BTCUSDT, ETHUSDT] becomes [BTCUSDT, ETHUSDT].
        for (const Symbol& have : list.value) listed = listed || have.text() == s.text();
        if (!listed) list.value.push_back(s);
    }
}

}  // namespace kelvo_exchange::adapters
