// The OKX adapter's market-data side: connect / disconnect / subscribe, the supervisor's profile (the whole
// subscription list sent on every connection, the text "ping" every 25 s, received Pongs reported as `Control`) and
// the "subscribe" message.
#include "exchange/adapters/okx.hpp"

#include "core/log/log.hpp"
#include "exchange/adapters/market_data.hpp"
#include "exchange/stream/parsers.hpp"
#include "exchange/stream/supervisor.hpp"
#include "exchange/stream/writer.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace kelvo_exchange::okx {

namespace asio = boost::asio;
namespace log = kelvo_core::log;
using kelvo_net::Task;

namespace {

constexpr std::string_view kTarget = "kelvo_exchange::adapters::okx";
constexpr adapters::Venue kVenue{"OKX", kTarget};

// Adapts the supervisor's on-connect hook to send_subscribe_to_writer and passes it the shared
// subscription list, so each new connection resends every symbol recorded so far, including those
// added while no connection existed.
Task<void> subscribe_on_connect(std::shared_ptr<WsWriter> writer, stream::StreamShared shared) {
    co_await OkxAdapter::send_subscribe_to_writer(std::move(writer), shared.subscriptions);
}

}  // namespace

Task<void> OkxAdapter::send_subscribe_to_writer(std::shared_ptr<WsWriter> writer,
                                                std::shared_ptr<Guarded<std::vector<Symbol>>> symbols) {
    // The list is copied under its mutex so that the lock is released before the co_await on the
    // send and is never held across a suspension.
    std::vector<Symbol> copy;
    {
        std::lock_guard lock(symbols->mu);
        copy = symbols->value;
    }
    // An empty list sends nothing, so no subscribe message without instruments goes out.
    if (copy.empty()) co_return;
    // A failed send is only logged. The symbols stay in the shared list, so the next connection
    // sends them again through subscribe_on_connect.
    if (auto err = co_await writer->send_text(stream::okx_subscribe_text(copy)))
        log::event(log::Level::Warn, kTarget, "OKX subscribe send failed: " + *err);
}

std::string OkxAdapter::ws_endpoint() const {
    // A configured ws_url takes precedence. The testnet flag chooses between kPaperWsUrl and
    // kPublicWsUrl only when ws_url is empty.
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
    co_return co_await adapters::connect_market_data(state_, kVenue, config().rest_base_url + "/api/v5/public/time",
                                                     ws_endpoint(), stream_timing, &start_ws);
}

void OkxAdapter::disconnect() { adapters::disconnect_market_data(*state_, kVenue); }

Task<Status> OkxAdapter::subscribe(std::vector<Symbol> symbols) {
    // Takes its own copy of state_ so the state stays alive across the co_await below.
    auto state = state_;
    // Symbols are recorded before any send, so a connection that is not ready yet still gets them
    // from subscribe_on_connect when it comes up.
    adapters::add_symbols(*state->subscriptions, symbols);
    std::shared_ptr<WsWriter> writer = stream::current_writer(stream::StreamShared::of(*state));
    if (!writer) log::event(log::Level::Info, kTarget, "OKX WebSocket not ready; subscription will be applied on (re)connect");
    else co_await send_subscribe_to_writer(std::move(writer), state->subscriptions);
    // The count is of the requested symbols, and the call returns success whether or not the send
    // succeeded.
    log::event(log::Level::Info, kTarget, "Subscribing to " + std::to_string(symbols.size()) + " instruments");
    co_return Unit{};
}

}  // namespace kelvo_exchange::okx
