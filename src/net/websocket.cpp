/*
 * Opens a WebSocket client connection over plain TCP or TLS and hands it out behind the
 * `WebSocket` interface. `connect` first checks the URL, the headers and the proxy settings. It
 * then builds a `Plain` or `Secure` connection, connects TCP (through the chosen proxy, if any),
 * runs the TLS handshake when the scheme asks for it, and finally runs the upgrade. A shared
 * `Watch` lets an optional timer close the socket and cancel the resolver if these steps take too
 * long. Every stream sits on a `Bounded` layer, so a received Close frame or Beast's teardown caps
 * the closing handshake's wait by `closing_grace`.
 */
#include "net/websocket.hpp"

#include "net/connect.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kelvo_net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// The layer under the WebSocket protocol: reads and writes go to `Next` unchanged; the closing handshake's wait for
// the peer's end of stream (which Beast makes without a limit) ends `grace` after it began: the connection is shut
// down (the wait then sees its end), and closed outright one more `grace` later.
template <class Next>
class Bounded {
public:
    using executor_type = typename Next::executor_type;

    // Forwards every argument to `Next`'s constructor. The limit is built on `Next`'s executor and
    // keeps a pointer to the lowest TCP socket, so the timer handler can shut that socket down or
    // close it without going through `Next`.
    template <class... A>
    explicit Bounded(A&&... a)
        : next_(std::forward<A>(a)...), limit_(std::make_shared<Limit>(next_.get_executor())) {
        limit_->socket = &beast::get_lowest_layer(next_).socket();
    }

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    // The grace is read each time the timer is armed, so a change made after `closing` has begun
    // applies from the next step on.
    void set_grace(std::chrono::milliseconds grace) { limit_->grace = grace; }

    // Starts the closing limit (once per connection).
    void closing() {
        // Both the Close-frame callback and `async_teardown` call this. The flag keeps a second
        // call from re-arming the timer and pushing the deadline back.
        if (limit_->started) return;
        limit_->started = true;
        wait(limit_, false);
    }

private:
    // The state shared with the pending timer handler. It is owned by the layer through `limit_`
    // and seen by the handler only through a weak pointer.
    struct Limit {
        explicit Limit(executor_type ex) : timer(ex) {}
        asio::steady_timer timer;
        tcp::socket* socket = nullptr;
        std::chrono::milliseconds grace{2000};
        bool started = false;
    };

    // A handler may already be queued when the layer goes: it holds the limit only weakly.
    static void wait(const std::shared_ptr<Limit>& limit, bool shut) {
        // Two steps: with `shut` false the expiry shuts both directions and re-arms itself with
        // `shut` true, and that second expiry closes the socket. With the default 2000 ms grace,
        // shutdown comes at 2 s and close at 4 s after `closing`.
        limit->timer.expires_after(limit->grace);
        limit->timer.async_wait([weak = std::weak_ptr<Limit>(limit), shut](const error_code& ec) {
            auto live = weak.lock();
            // A cancelled or destroyed timer delivers an error code, and a destroyed layer fails
            // the lock. Either way the handler returns before touching a socket that may be gone.
            if (ec || !live) return;
            error_code ignored;
            if (shut) {
                live->socket->close(ignored);
                return;
            }
            live->socket->shutdown(tcp::socket::shutdown_both, ignored);
            wait(live, true);
        });
    }

    Next next_;
    std::shared_ptr<Limit> limit_;
};

// Found by argument-dependent lookup from Beast's closing handshake.
template <class Next, class Handler>
void async_teardown(beast::role_type role, Bounded<Next>& stream, Handler&& handler) {
    stream.closing();
    using beast::websocket::async_teardown;
    // The using-declaration lets this unqualified call also find the overloads Beast provides for
    // `tcp_stream` and `ssl_stream`, so `Next`'s own teardown does the work once the limit is
    // running.
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// The blocking teardown is passed straight through and starts no limit.
template <class Next>
void teardown(beast::role_type role, Bounded<Next>& stream, error_code& ec) {
    using beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next>
class WsConnection final : public WebSocket {
public:
    template <class... A>
    explicit WsConnection(A&&... a) : ws_(std::forward<A>(a)...) {}

    ws::stream<Bounded<Next>>& stream() { return ws_; }
    Next& transport() { return ws_.next_layer().next_layer(); }
    beast::flat_buffer& buffer() { return buffer_; }

    // Counts every control frame, starts the closing limit at a Close, then tells `on_control`.
    void watch_control(std::function<void(WsControl, std::string_view)> on_control, std::chrono::milliseconds grace) {
        ws_.next_layer().set_grace(grace);
        ws_.control_callback([this, on_control = std::move(on_control)](ws::frame_type kind, beast::string_view payload) {
            ++frames_;
            if (kind == ws::frame_type::close) {
                close_seen_ = true;
                ws_.next_layer().closing();
            }
            if (!on_control) return;
            WsControl k = kind == ws::frame_type::ping   ? WsControl::Ping
                          : kind == ws::frame_type::pong ? WsControl::Pong
                                                         : WsControl::Close;
            on_control(k, std::string_view(payload.data(), payload.size()));
        });
    }

    Task<std::optional<WsError>> send_text(std::string text) override { return write(std::move(text), false); }
    Task<std::optional<WsError>> send_binary(std::string data) override { return write(std::move(data), true); }

    Task<std::optional<WsError>> ping(std::string payload) override {
        error_code ec;
        co_await ws_.async_ping(ws::ping_data(payload.data(), payload.size()), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return failure(ec);
        co_return std::nullopt;
    }

    // The buffer is emptied before each read, so a message never carries bytes left from an
    // earlier one. `frames_` goes up by one per whole message, however many frames carried it.
    Task<std::variant<WsMessage, WsError>> read() override {
        error_code ec;
        buffer_.clear();
        co_await ws_.async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return failure(ec);
        ++frames_;
        WsMessage m;
        m.binary = ws_.got_binary();
        m.data = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        co_return m;
    }

    // The close error is dropped, so a failed close looks the same to the caller as a clean one.
    Task<void> close() override {
        error_code ec;
        co_await ws_.async_close(ws::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    }

    // Closes the TCP socket under every layer, including TLS, so pending reads and writes complete
    // with an error instead of waiting on the protocol.
    void abort() override {
        error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    // Only the first reason is kept. Later calls still abort but do not change the text that
    // `failure` reports.
    void expire(std::string reason) override {
        if (!expired_) expired_ = std::move(reason);
        abort();
    }

    uint64_t frames_received() const override { return frames_; }

    // Asks the kernel how many bytes the socket holds. Bytes already pulled into Beast's or the
    // TLS layer's buffers are not counted, and an error counts as none.
    bool has_unread_bytes() override {
        error_code ec;
        size_t n = beast::get_lowest_layer(ws_).socket().available(ec);
        return !ec && n > 0;
    }

private:
    // The text/binary flag is stream state used by the next write, so it is set again before each
    // write. `data` lives in the coroutine frame until the write ends.
    Task<std::optional<WsError>> write(std::string data, bool binary) {
        error_code ec;
        ws_.binary(binary);
        co_await ws_.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return failure(ec);
        co_return std::nullopt;
    }

    // The order matters: after `expire`, the closed socket would otherwise surface as a plain
    // transport error. A peer Close with code 1000 and reason "bye" gives "connection closed by
    // peer: code 1000, bye", and an empty reason gives "connection closed by peer: code 1000".
    WsError failure(const error_code& ec) {
        if (expired_) return {WsError::Kind::Transport, "websocket transport error: " + *expired_};
        // A Close was received: whatever ended the closing handshake (the peer, or the grace), the peer closed.
        if (ec == ws::error::closed || close_seen_) {
            const ws::close_reason& r = ws_.reason();
            return {WsError::Kind::Closed, "connection closed by peer: code " + std::to_string(r.code) +
                                               (r.reason.empty() ? std::string() : ", " + std::string(r.reason.data(), r.reason.size()))};
        }
        return {WsError::Kind::Transport, "websocket transport error: " + ec.message()};
    }

    ws::stream<Bounded<Next>> ws_;
    beast::flat_buffer buffer_;
    uint64_t frames_ = 0;
    bool close_seen_ = false;
    std::optional<std::string> expired_;
};

using Plain = WsConnection<beast::tcp_stream>;
using Secure = WsConnection<beast::ssl_stream<beast::tcp_stream>>;

// Shared by `connect` and the timeout handler, because the handler may run after `connect` has
// returned. `finished` keeps it from using `stream` and `resolver`, which point into the
// connection and into `connect`'s frame.
struct Watch {
    beast::tcp_stream* stream = nullptr;
    tcp::resolver* resolver = nullptr;
    bool fired = false;
    bool finished = false;
};

// The size limit, the control callback and the header decorator are set before the handshake so
// that they apply to it. After success the `tcp_stream` expiry is cleared and Beast's suggested
// client timeouts take over for the open connection.
template <class Conn>
Task<error_code> upgrade(Conn& c, const Url& url, const std::vector<Header>& headers, const WsOptions& options) {
    error_code ec;
    auto& s = c.stream();
    s.read_message_max(options.max_message_bytes);
    c.watch_control(options.on_control, options.closing_grace);
    s.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
        // `set` replaces any field of the same name, so a caller's header overrides one Beast
        // would send.
        for (const Header& h : headers) req.set(h.name, h.value);
    }));
    co_await s.async_handshake(url.authority(), url.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    beast::get_lowest_layer(s).expires_never();
    s.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
    co_return ec;
}

}  // namespace

// Each failure before the TCP connect is a `Builder` error. Every failure from the connect through
// the upgrade is the one `connect_error` text, and the URL is always passed through `redact_url`
// before it enters a message.
Task<std::variant<std::unique_ptr<WebSocket>, WsError>> WebSocket::connect(std::string url_text, WsOptions options) {
    UrlParse parsed = parse_url(url_text);
    if (!parsed.url || (parsed.url->scheme != "ws" && parsed.url->scheme != "wss"))
        co_return WsError{WsError::Kind::Builder, "invalid websocket url (" + redact_url(url_text) + ")"};
    for (const Header& h : options.headers) {
        // One empty name or unsendable value rejects the whole call before any network work.
        if (h.name.empty() || header_value_unsendable(h.value)) co_return WsError{WsError::Kind::Builder, "builder error"};
    }
    const Url url = *parsed.url;
    const WsError connect_error{WsError::Kind::Connect, "websocket connect failed for url (" + redact_url(url_text) + ")"};

    // An explicit proxy in the options replaces the environment's settings, and a proxy error text
    // becomes a `Builder` error.
    auto proxies = options.proxy ? proxy_for_all(*options.proxy) : proxies_from_env();
    if (auto* err = std::get_if<std::string>(&proxies)) co_return WsError{WsError::Kind::Builder, *err};
    const ProxySettings& settings = std::get<ProxySettings>(proxies);
    const Proxy* proxy = settings.for_target(url);

    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<asio::ssl::context> tls;
    std::unique_ptr<WebSocket> conn;
    beast::tcp_stream* lowest = nullptr;
    // A new TLS context is made for each secure connection. `tls` keeps it alive past this scope;
    // see the `Holder` below.
    if (url.tls()) {
        try {
            tls = detail::make_tls_context();
        } catch (const std::exception& e) {
            co_return WsError{WsError::Kind::Builder, e.what()};
        }
        auto c = std::make_unique<Secure>(executor, *tls);
        lowest = &beast::get_lowest_layer(c->stream());
        conn = std::move(c);
    } else {
        auto c = std::make_unique<Plain>(executor);
        lowest = &beast::get_lowest_layer(c->stream());
        conn = std::move(c);
    }

    tcp::resolver resolver(executor);
    auto watch = std::make_shared<Watch>();
    watch->stream = lowest;
    watch->resolver = &resolver;
    asio::steady_timer timer(executor);
    // Without `connect_timeout` no timer is armed, and the steps can wait as long as the network
    // lets them.
    if (options.connect_timeout) {
        timer.expires_after(*options.connect_timeout);
        // Closing the socket makes whichever TCP, TLS or upgrade operation is pending fail, and
        // the resolver is cancelled for a pending name lookup. `fired` marks the timeout even when
        // no operation was in flight to fail.
        timer.async_wait([watch](const error_code& ec) {
            if (ec || watch->finished) return;
            watch->fired = true;
            error_code ignored;
            watch->stream->socket().close(ignored);
            watch->resolver->cancel();
        });
    }
    struct Finish {
        std::shared_ptr<Watch> w;
        asio::steady_timer& t;
        // Runs on every exit from the coroutine, early `co_return`s included. It cancels the
        // timer, and it marks the watch finished for a handler that was already queued with
        // success.
        ~Finish() {
            w->finished = true;
            t.cancel();
        }
    } finish{watch, timer};

    beast::flat_buffer scratch;
    error_code ec = co_await detail::connect_tcp(*lowest, scratch, url, proxy, true, resolver);
    // `fired` is checked as well, because the timer can close the socket just as the operation
    // succeeds.
    if (ec || watch->fired) co_return connect_error;
    if (url.tls()) {
        auto& c = static_cast<Secure&>(*conn);
        ec = co_await detail::tls_handshake(c.transport(), url.host);
        if (!ec) ec = co_await upgrade(c, url, options.headers, options);
    } else {
        ec = co_await upgrade(static_cast<Plain&>(*conn), url, options.headers, options);
    }
    if (ec || watch->fired) co_return connect_error;
    // The TLS context must outlive the stream: keep it with the connection.
    if (tls) {
        // Forwards each call to the connection it wraps. The destructor drops the connection
        // before `ctx`, the TLS context the stream uses, is released.
        struct Holder final : WebSocket {
            std::shared_ptr<asio::ssl::context> ctx;
            std::unique_ptr<WebSocket> inner;
            Task<std::optional<WsError>> send_text(std::string t) override { return inner->send_text(std::move(t)); }
            Task<std::optional<WsError>> send_binary(std::string d) override { return inner->send_binary(std::move(d)); }
            Task<std::optional<WsError>> ping(std::string p) override { return inner->ping(std::move(p)); }
            Task<std::variant<WsMessage, WsError>> read() override { return inner->read(); }
            Task<void> close() override { return inner->close(); }
            void abort() override { inner->abort(); }
            void expire(std::string reason) override { inner->expire(std::move(reason)); }
            uint64_t frames_received() const override { return inner->frames_received(); }
            bool has_unread_bytes() override { return inner->has_unread_bytes(); }
            ~Holder() override { inner.reset(); }
        };
        auto h = std::make_unique<Holder>();
        h->ctx = std::move(tls);
        h->inner = std::move(conn);
        co_return std::unique_ptr<WebSocket>(std::move(h));
    }
    co_return std::move(conn);
}

}  // namespace kelvo_net
