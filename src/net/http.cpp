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

#include <cctype>
#include <cstdlib>
#include <mutex>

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

// One open connection: plain or TLS over a timed TCP stream.
struct Conn {
    std::string key;
    asio::io_context* io = nullptr;
    std::unique_ptr<beast::tcp_stream> tcp;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;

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

// The transport fault of a failed request, in words that never hold the URL.
std::string fault(const error_code& ec, bool timed_out) {
    if (timed_out) return "operation timed out";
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

    std::unique_ptr<Conn> take_idle(const std::string& key, asio::io_context* io) {
        std::lock_guard<std::mutex> lock(idle_mutex);
        for (size_t i = 0; i < idle.size(); ++i) {
            if (idle[i]->key == key && idle[i]->io == io) {
                std::unique_ptr<Conn> c = std::move(idle[i]);
                idle.erase(idle.begin() + (std::ptrdiff_t)i);
                return c;
            }
        }
        return nullptr;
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

template <class Stream>
Task<error_code> write_request(Stream& s, bhttp::request<bhttp::string_body>& req) {
    error_code ec;
    co_await bhttp::async_write(s, req, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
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
    const std::optional<std::chrono::milliseconds> limit = request.timeout ? request.timeout : impl.options.timeout;
    if (limit) {
        timer.expires_after(*limit);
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

    // A kept-alive connection may have been closed by the server meanwhile: a failure before any byte of the reply
    // on a reused connection is retried once on a fresh connection.
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<Conn> conn = round == 0 ? impl.take_idle(plan.key, io) : nullptr;
        bool reused = conn != nullptr;
        if (!conn) {
            conn = std::make_unique<Conn>();
            conn->key = plan.key;
            conn->io = io;
            if (plan.url.tls()) conn->tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(executor, *impl.tls);
            else conn->tcp = std::make_unique<beast::tcp_stream>(executor);
            deadline->conn = conn.get();
            error_code ec = co_await open(*conn, plan, resolver);
            if (ec || deadline->fired) co_return HttpError{HttpErrorKind::Send, send_error, fault(ec, deadline->fired)};
        }
        deadline->conn = conn.get();
        if (deadline->fired) co_return HttpError{HttpErrorKind::Send, send_error, fault({}, true)};

        // (g++ 12 mis-compiles co_await inside a conditional expression: plain if/else only.)
        error_code ec;
        if (conn->tls) ec = co_await write_request(*conn->tls, req);
        else ec = co_await write_request(*conn->tcp, req);
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(impl.options.max_body_bytes);
        parser.header_limit(64 * 1024);
        if (!ec) {
            if (conn->tls) ec = co_await read_head(*conn->tls, conn->buffer, parser);
            else ec = co_await read_head(*conn->tcp, conn->buffer, parser);
        }
        // A declared length beyond the bound is found with the head: the head is good, the body will not be read.
        bool too_large = ec == bhttp::error::body_limit && parser.is_header_done();
        if ((ec && !too_large) || deadline->fired) {
            conn->close();
            if (reused && !deadline->fired && round == 0) continue;
            co_return HttpError{HttpErrorKind::Send, send_error, fault(ec, deadline->fired)};
        }

        HttpResponse resp;
        resp.status = parser.get().result_int();
        for (const auto& f : parser.get().base())
            resp.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
        if (!read_body(resp.status)) {
            conn->close();
            co_return resp;
        }
        if (too_large) ec = bhttp::error::body_limit;
        else if (!parser.is_done()) {
            if (conn->tls) ec = co_await read_rest(*conn->tls, conn->buffer, parser);
            else ec = co_await read_rest(*conn->tcp, conn->buffer, parser);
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
        bool keep = parser.get().keep_alive();
        resp.body = std::move(parser.get().body());
        deadline->conn = nullptr;
        if (keep) impl.give_back(std::move(conn));
        co_return resp;
    }
    co_return HttpError{HttpErrorKind::Send, send_error};
}

}  // namespace kelvo_net
