#include "exchange/stream/writer.hpp"

#include "net/websocket.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace kelvo_exchange {

namespace {

namespace asio = boost::asio;
using stream::Clock;

// The limit of one send. A wake-up far behind its time means the runtime was not running (it runs only during
// calls): the peer was given no time, so the limit starts again instead of ending the connection.
struct SendLimit {
    explicit SendLimit(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    Clock::duration limit{};
    Clock::time_point due{};
    bool fired = false;
    bool done = false;
};

constexpr auto kPausedRuntime = std::chrono::seconds(1);

void arm(const std::shared_ptr<SendLimit>& s, std::weak_ptr<kelvo_net::WebSocket> conn) {
    s->due = Clock::now() + s->limit;
    s->timer.expires_at(s->due);
    s->timer.async_wait([weak = std::weak_ptr<SendLimit>(s), conn](const boost::system::error_code& ec) {
        auto live = weak.lock();
        if (ec || !live || live->done) return;
        if (Clock::now() - live->due > kPausedRuntime) {
            arm(live, conn);
            return;
        }
        live->fired = true;
        if (auto c = conn.lock()) c->expire("send timed out");
    });
}

}  // namespace

kelvo_net::Task<std::optional<std::string>> WsWriter::send(bool ping, std::string data) {
    auto executor = co_await asio::this_coro::executor;
    auto limit = std::make_shared<SendLimit>(executor);
    limit->limit = send_timeout;
    arm(limit, conn);
    co_await mu.lock();
    std::optional<kelvo_net::WsError> err;
    if (!limit->fired) {
        if (ping) err = co_await conn->ping(std::move(data));
        else err = co_await conn->send_text(std::move(data));
    }
    mu.unlock();
    limit->done = true;
    limit->timer.cancel();
    if (limit->fired) co_return std::string("websocket send timed out");
    if (err) co_return err->text;
    co_return std::nullopt;
}

kelvo_net::Task<std::optional<std::string>> WsWriter::send_text(std::string text) {
    return send(false, std::move(text));
}

kelvo_net::Task<std::optional<std::string>> WsWriter::send_ping(std::string payload) {
    return send(true, std::move(payload));
}

}  // namespace kelvo_exchange
