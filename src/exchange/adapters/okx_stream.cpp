// The OKX adapter's market-data side: connect / disconnect / subscribe, the supervisor's profile (the whole
// subscription list sent on every connection, the text "ping" every 25 s, received Pongs reported as `Control`) and
// the "subscribe" message.
#include "exchange/adapters/okx.hpp"

#include "core/log/log.hpp"
#include "exchange/http.hpp"
#include "exchange/notify.hpp"
#include "exchange/stream/parsers.hpp"
#include "exchange/stream/supervisor.hpp"
#include "exchange/stream/writer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvo_exchange::okx {

namespace asio = boost::asio;
namespace log = kelvo_core::log;
using kelvo_net::Task;

namespace {

constexpr std::string_view kTarget = "kelvo_exchange::adapters::okx";

void add_symbols(Guarded<std::vector<Symbol>>& list, const std::vector<Symbol>& symbols) {
    std::lock_guard lock(list.mu);
    for (const Symbol& s : symbols) {
        bool listed = false;
        for (const Symbol& have : list.value) listed = listed || have.text() == s.text();
        if (!listed) list.value.push_back(s);
    }
}

Task<void> subscribe_on_connect(std::shared_ptr<WsWriter> writer, stream::StreamShared shared) {
    co_await OkxAdapter::send_subscribe_to_writer(std::move(writer), shared.subscriptions);
}

}  // namespace

Task<void> OkxAdapter::send_subscribe_to_writer(std::shared_ptr<WsWriter> writer,
                                                std::shared_ptr<Guarded<std::vector<Symbol>>> symbols) {
    std::vector<Symbol> copy;
    {
        std::lock_guard lock(symbols->mu);
        copy = symbols->value;
    }
    if (copy.empty()) co_return;
    if (auto err = co_await writer->send_text(stream::okx_subscribe_text(copy)))
        log::event(log::Level::Warn, kTarget, "OKX subscribe send failed: " + *err);
}

std::string OkxAdapter::ws_endpoint() const {
    if (!config().ws_url.empty()) return config().ws_url;
    return std::string(config().testnet ? kPaperWsUrl : kPublicWsUrl);
}

void OkxAdapter::start_ws(asio::any_io_executor executor, stream::StreamSettings settings,
                          const stream::StreamShared& shared) {
    stream::StreamProfile profile;
    profile.log_target = kTarget;
    profile.name = "OKX";
    profile.parse = &parse_ws_message;
    profile.subscribe_on_connect = subscribe_on_connect;
    profile.keep_alive_frame = stream::KeepAlive::Frame::Text;
    profile.keep_alive_period = stream::kOkxPingPeriod;
    profile.control_on_pong = true;
    stream::start_supervisor(executor, std::move(profile), shared, std::move(settings));
}

Task<Status> OkxAdapter::connect() {
    auto state = state_;
    std::string url = state->config.rest_base_url + "/api/v5/public/time";
    kelvo_net::HttpRequest request;
    request.url = url;
    kelvo_net::HttpResult result = co_await state->http->send(std::move(request), [](unsigned) { return false; });
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) co_return network_error(*err, url);
    unsigned status = std::get<kelvo_net::HttpResponse>(result).status;
    if (status < 200 || status > 299) co_return ExchangeError::connection_failed("OKX REST ping failed");

    auto executor = co_await asio::this_coro::executor;
    stream::StreamSettings settings;
    settings.url = ws_endpoint();
    settings.reconnect = state->config.reconnect;
    if (state->config.proxy) settings.proxy = normalize_proxy(*state->config.proxy);
    settings.connect_timeout = stream_timing.connect_timeout;
    settings.stable_after = stream_timing.stable_after;
    start_ws(executor, std::move(settings), stream::StreamShared::of(*state));

    asio::steady_timer pause(executor, std::chrono::milliseconds(500));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    state->connected = true;
    log::event(log::Level::Info, kTarget, "OKX adapter connected");
    co_return Unit{};
}

void OkxAdapter::disconnect() {
    state_->connected = false;
    state_->shutdown->notify_waiters();
    log::event(log::Level::Info, kTarget, "OKX adapter disconnected");
}

Task<Status> OkxAdapter::subscribe(std::vector<Symbol> symbols) {
    auto state = state_;
    add_symbols(*state->subscriptions, symbols);
    std::shared_ptr<WsWriter> writer = stream::current_writer(stream::StreamShared::of(*state));
    if (!writer) log::event(log::Level::Info, kTarget, "OKX WebSocket not ready; subscription will be applied on (re)connect");
    else co_await send_subscribe_to_writer(std::move(writer), state->subscriptions);
    log::event(log::Level::Info, kTarget, "Subscribing to " + std::to_string(symbols.size()) + " instruments");
    co_return Unit{};
}

}  // namespace kelvo_exchange::okx
