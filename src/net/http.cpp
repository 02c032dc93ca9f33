// The HTTP client over Boost.Beast. One coroutine per request: pick a connection (kept-alive one of the same
// destination, or a new one through the proxy tunnel and TLS handshake), write the request, read the head, read the
// body when wanted. A steady timer enforces the total time limit by closing the socket, which ends whichever
// operation is pending.
#include "net/http.hpp"

#include "net/connect.hpp"
#include "net/proxy.hpp"
#include "net/socks.hpp"
#include "net/url.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace kelvo_net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool header_value_unsendable(std::string_view value) {
    for (char ch : value) {
        unsigned char c = (unsigned char)ch;
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    }
    return false;
}

const std::string* HttpResponse::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (h.name.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower((unsigned char)h.name[i]) == std::tolower((unsigned char)name[i]);
        if (same) return &h.value;
    }
    return nullptr;
}

namespace {

// Bounds of what a peer can make us hold: one head (interim heads each count on their own), the bytes read but not
// yet parsed (so a chunk-size line, its extensions or a trailer that never ends fails once the buffer is full), and
// how many interim (1xx) heads may come before the answer.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxBufferedBytes = 128 * 1024;
constexpr int kMaxInterimHeads = 16;

// One open connection: plain or TLS over a timed TCP stream.
struct Conn {
    std::string key;
    asio::io_context* io = nullptr;
    std::unique_ptr<beast::tcp_stream> tcp;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer{kMaxBufferedBytes};

    beast::tcp_stream& lowest() { return tls ? tls->next_layer() : *tcp; }
    void close() {
        error_code ec;
        lowest().socket().close(ec);
    }
};

// State the deadline timer may touch after the request coroutine has moved on.
struct Deadline {
    Conn* conn = nullptr;
    tcp::resolver* resolver = nullptr;
    bool fired = false;
    bool finished = false;
};

// Whether a connection holds nothing unread and is still open at the far end: the only state in which it may carry
// another request. Bytes nobody asked for (a reply longer than it said, a second answer) would be taken for the next
// request's reply; a connection the peer closed would swallow a request.
bool quiet(Conn& c) {
    if (c.buffer.size() != 0) return false;
    if (c.tls && SSL_pending(c.tls->native_handle()) > 0) return false;
    tcp::socket& sock = c.lowest().socket();
    if (!sock.is_open()) return false;
    char byte;
    ssize_t n = ::recv(sock.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The transport fault of a failed request, in words that never hold the URL.
std::string fault(const error_code& ec, bool timed_out) {
    if (timed_out || ec == beast::error::timeout) return "operation timed out";
    if (!ec) return "connection closed";
    return ec.message();
}

}  // namespace

struct HttpClient::Impl {
    ClientOptions options;
    ProxySettings proxies;
    std::shared_ptr<asio::ssl::context> tls;
    std::mutex idle_mutex;  // one client may serve requests on several runtimes (threads) at once
    std::vector<std::unique_ptr<Conn>> idle;
    std::shared_ptr<Deadline> active;  // the request in flight, for abort()
    bool aborted = false;

    // A kept-alive connection to the same destination that is still quiet; the others found on the way are closed.
    std::unique_ptr<Conn> take_idle(const std::string& key, asio::io_context* io) {
        for (;;) {
            std::unique_ptr<Conn> c;
            {
                std::lock_guard<std::mutex> lock(idle_mutex);
                for (size_t i = 0; i < idle.size() && !c; ++i) {
                    if (idle[i]->key == key && idle[i]->io == io) {
                        c = std::move(idle[i]);
                        idle.erase(idle.begin() + (std::ptrdiff_t)i);
                    }
                }
            }
            if (!c || quiet(*c)) return c;
            c->close();
        }
    }
    void give_back(std::unique_ptr<Conn> c) {
        constexpr size_t kMaxIdle = 8;
        std::lock_guard<std::mutex> lock(idle_mutex);
        if (idle.size() >= kMaxIdle) idle.erase(idle.begin());
        idle.push_back(std::move(c));
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::variant<std::shared_ptr<HttpClient>, std::string> HttpClient::create(ClientOptions options) {
    try {
        auto impl = std::make_unique<Impl>();
        auto proxies = options.proxy ? proxy_for_all(*options.proxy) : proxies_from_env();
        if (auto* err = std::get_if<std::string>(&proxies)) return *err;
        impl->proxies = std::get<ProxySettings>(std::move(proxies));
        impl->tls = detail::make_tls_context();
        impl->options = std::move(options);
        return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void HttpClient::abort() {
    Impl& impl = *impl_;
    impl.aborted = true;
    if (std::shared_ptr<Deadline> d = impl.active) {
        d->fired = true;  // every step checks it, as for an expired time limit
        if (d->conn) d->conn->close();
        if (d->resolver) d->resolver->cancel();
    }
}

namespace {

struct Plan {
    Url url;
    const Proxy* proxy = nullptr;
    std::string key;
};

// Opens a connection for `plan`: TCP to the proxy or the host, CONNECT tunnel for TLS through a proxy, handshake.
Task<error_code> open(Conn& c, const Plan& plan, tcp::resolver& resolver) {
    error_code ec = co_await detail::connect_tcp(c.lowest(), c.buffer, plan.url, plan.proxy, plan.url.tls(), resolver);
    if (!ec && c.tls) ec = co_await detail::tls_handshake(*c.tls, plan.url.host);
    co_return ec;
}

// The write's outcome and how many bytes of the request left (for TLS: in whole records the peer can read).
struct Written {
    error_code ec;
    size_t bytes = 0;
};

template <class Stream>
Task<Written> write_request(Stream& s, bhttp::request<bhttp::string_body>& req) {
    Written w;
    w.bytes = co_await bhttp::async_write(s, req, asio::redirect_error(asio::use_awaitable, w.ec));
    co_return w;
}

template <class Stream, class Parser>
Task<error_code> read_head(Stream& s, beast::flat_buffer& b, Parser& p) {
    error_code ec;
    co_await bhttp::async_read_header(s, b, p, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream, class Parser>
Task<error_code> read_rest(Stream& s, beast::flat_buffer& b, Parser& p) {
    error_code ec;
    co_await bhttp::async_read(s, b, p, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace

Task<HttpResult> HttpClient::send(HttpRequest request, std::function<bool(unsigned)> read_body) {
    Impl& impl = *impl_;
    UrlParse parsed = parse_url(request.url);
    if (parsed.url && parsed.url->scheme != "http" && parsed.url->scheme != "https")
        co_return HttpError{HttpErrorKind::Builder, "builder error"};
    if (!parsed.url) {
        if (parsed.fault == UrlFault::NoHost)
            co_return HttpError{HttpErrorKind::Builder, "builder error for url (" + redact_url(request.url) + ")"};
        co_return HttpError{HttpErrorKind::Builder, "builder error"};
    }
    for (const Header& h : request.headers) {
        if (header_value_unsendable(h.value) || h.name.empty()) co_return HttpError{HttpErrorKind::Builder, "builder error"};
    }
    bhttp::verb verb = bhttp::string_to_verb(request.method);
    if (verb == bhttp::verb::unknown) co_return HttpError{HttpErrorKind::Builder, "builder error"};

    const std::string send_error = "error sending request for url (" + redact_url(request.url) + ")";
    Plan plan;
    plan.url = *parsed.url;
    plan.proxy = impl.proxies.for_target(plan.url);
    plan.key = plan.url.scheme + "://" + plan.url.authority();
    if (plan.proxy) plan.key += " via " + plan.proxy->url.authority();

    bhttp::request<bhttp::string_body> req;
    req.method(verb);
    req.version(11);
    if (plan.proxy && !plan.proxy->socks() && !plan.url.tls()) {
        req.target(plan.url.scheme + "://" + plan.url.authority() + plan.url.target);
        if (!plan.proxy->authorization.empty()) req.set(bhttp::field::proxy_authorization, plan.proxy->authorization);
    } else {
        req.target(plan.url.target);
    }
    req.set(bhttp::field::host, plan.url.authority());
    bool has_accept = false;
    for (const Header& h : request.headers) {
        if (beast::iequals(h.name, "accept")) has_accept = true;
    }
    if (!has_accept) req.set(bhttp::field::accept, "*/*");
    for (const Header& h : request.headers) req.insert(h.name, h.value);
    req.body() = std::move(request.body);
    if (verb != bhttp::verb::get || !req.body().empty()) req.prepare_payload();

    auto executor = co_await asio::this_coro::executor;
    asio::io_context* io = &static_cast<asio::io_context&>(executor.context());
    tcp::resolver resolver(executor);
    if (impl.aborted) co_return HttpError{HttpErrorKind::Send, send_error};
    auto deadline = std::make_shared<Deadline>();
    deadline->resolver = &resolver;
    impl.active = deadline;
    asio::steady_timer timer(executor);
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::chrono::milliseconds> limit = request.timeout ? request.timeout : impl.options.timeout;
    if (limit) {
        timer.expires_at(started + *limit);
        timer.async_wait([deadline](const error_code& ec) {
            if (ec || deadline->finished) return;
            deadline->fired = true;
            if (deadline->conn) deadline->conn->close();
            if (deadline->resolver) deadline->resolver->cancel();
        });
    }
    struct Finish {
        std::shared_ptr<Deadline> d;
        asio::steady_timer& t;
        Impl& impl;
        ~Finish() {
            if (impl.active == d) impl.active.reset();
            d->finished = true;
            d->conn = nullptr;
            d->resolver = nullptr;
            t.cancel();
        }
    } finish{deadline, timer, impl};

    // A request is sent at most once. Kept-alive connections are checked before use (take_idle); the one case that
    // opens a second connection is a reused one that took no byte of the request, which the peer cannot have seen.
    // Once a byte has left, whatever happens is the caller's failure: the request may have been acted upon.
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<Conn> conn = round == 0 ? impl.take_idle(plan.key, io) : nullptr;
        bool reused = conn != nullptr;
        if (!conn) {
            conn = std::make_unique<Conn>();
            conn->key = plan.key;
            conn->io = io;
            if (plan.url.tls()) conn->tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(executor, *impl.tls);
            else conn->tcp = std::make_unique<beast::tcp_stream>(executor);
        }
        // Every step on the stream (connect, proxy handshake, TLS, write, head, body) ends at the time limit too, so
        // a step begun just as the timer fired cannot outlive it.
        if (limit) conn->lowest().expires_at(started + *limit);
        else conn->lowest().expires_never();
        deadline->conn = conn.get();
        if (!reused) {
            error_code ec = co_await open(*conn, plan, resolver);
            if (ec || deadline->fired) {
                conn->close();
                co_return HttpError{HttpErrorKind::Send, send_error, fault(ec, deadline->fired)};
            }
        }
        if (deadline->fired) {
            conn->close();
            co_return HttpError{HttpErrorKind::Send, send_error, fault({}, true)};
        }

        // (g++ 12 mis-compiles co_await inside a conditional expression: plain if/else only.)
        Written w;
        if (conn->tls) w = co_await write_request(*conn->tls, req);
        else w = co_await write_request(*conn->tcp, req);
        error_code ec = w.ec;
        if (ec || deadline->fired) {
            conn->close();
            if (reused && w.bytes == 0 && !deadline->fired && round == 0) continue;
            co_return HttpError{HttpErrorKind::Send, send_error, fault(ec, deadline->fired)};
        }

        // Interim answers (1xx other than 101) come before the answer: each is read as a head of its own and dropped.
        std::optional<bhttp::response_parser<bhttp::string_body>> parser;
        for (int interim = 0;; ++interim) {
            parser.emplace();
            parser->body_limit(impl.options.max_body_bytes);
            parser->header_limit(kMaxHeadBytes);
            if (conn->tls) ec = co_await read_head(*conn->tls, conn->buffer, *parser);
            else ec = co_await read_head(*conn->tcp, conn->buffer, *parser);
            if (ec || deadline->fired) break;
            unsigned status = parser->get().result_int();
            if (status < 100 || status > 199 || status == 101) break;
            if (interim == kMaxInterimHeads) {
                ec = make_error_code(boost::system::errc::protocol_error);
                break;
            }
        }
        // A declared length beyond the bound is found with the head: the head is good, the body will not be read.
        bool too_large = ec == bhttp::error::body_limit && parser->is_header_done();
        if ((ec && !too_large) || deadline->fired) {
            conn->close();
            co_return HttpError{HttpErrorKind::Send, send_error, fault(ec, deadline->fired)};
        }

        HttpResponse resp;
        resp.status = parser->get().result_int();
        for (const auto& f : parser->get().base())
            resp.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
        if (!read_body(resp.status)) {
            conn->close();
            co_return resp;
        }
        if (too_large) ec = bhttp::error::body_limit;
        else if (!parser->is_done()) {
            if (conn->tls) ec = co_await read_rest(*conn->tls, conn->buffer, *parser);
            else ec = co_await read_rest(*conn->tcp, conn->buffer, *parser);
        }
        if (ec == bhttp::error::body_limit) {
            resp.body_state = BodyState::TooLarge;
            conn->close();
            co_return resp;
        }
        if (ec || deadline->fired) {
            resp.body_state = BodyState::Failed;
            conn->close();
            co_return resp;
        }
        resp.body_state = BodyState::Complete;
        // Pooled only when the exchange ended cleanly: the peer keeps the connection, it is not switching protocols,
        // and nothing beyond the reply is waiting in it.
        bool keep = parser->get().keep_alive() && resp.status != 101 && quiet(*conn);
        resp.body = std::move(parser->get().body());
        deadline->conn = nullptr;
        if (keep) impl.give_back(std::move(conn));
        else conn->close();
        co_return resp;
    }
    co_return HttpError{HttpErrorKind::Send, send_error};
}

}  // namespace kelvo_net
