#include "net/connect.hpp"

#include "net/socks.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace kelvo_net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Made once and shared by every client built while the certificate locations (SSL_CERT_FILE, SSL_CERT_DIR) stay the
// same: making a context and reading the roots costs hundreds of microseconds and contends on OpenSSL's locks, which
// clients made per call (EVM access) cannot afford each time; a configured context is safe to share between threads.
std::shared_ptr<asio::ssl::context> make_tls_context() {
    static std::mutex m;
    static std::shared_ptr<asio::ssl::context> cached;
    static std::string key;
    auto env = [](const char* n) {
        const char* v = std::getenv(n);
        return v ? std::string(v) : std::string("\x01");
    };
    std::string now = env("SSL_CERT_FILE") + '\0' + env("SSL_CERT_DIR");
    std::lock_guard lock(m);
    if (!cached || now != key) {
        auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        ctx->set_default_verify_paths();
        ctx->set_verify_mode(asio::ssl::verify_peer);
        ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        cached = std::move(ctx);  // clients holding the previous one keep it
        key = std::move(now);
    }
    return cached;
}

namespace {

// Whether bytes arrived past the proxy's answer, before the client has said anything through the tunnel: whatever
// they are, they are not the target's (a TLS server waits for the client's hello, an HTTP server for the request),
// so a proxy that sends them may be forging the target's answer.
bool spoke_first(beast::tcp_stream& s, const beast::flat_buffer& buffer) {
    if (buffer.size() != 0) return true;
    error_code ec;
    size_t waiting = s.socket().available(ec);
    return ec || waiting != 0;
}

}  // namespace

Task<error_code> connect_tcp(beast::tcp_stream& s, beast::flat_buffer& buffer, const Url& target, const Proxy* proxy,
                             bool tunnel, tcp::resolver& resolver) {
    error_code ec;
    const std::string& host = proxy ? proxy->url.host : target.host;
    uint16_t port = proxy ? proxy->url.port : target.port;
    auto results = co_await resolver.async_resolve(host, std::to_string(port),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    co_await s.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    s.socket().set_option(tcp::no_delay(true), ec);
    ec = {};
    // A SOCKS proxy always tunnels, for plain and TLS targets alike.
    if (proxy && proxy->socks()) {
        ec = co_await socks_connect(s, *proxy, target.host, target.port, resolver);
        if (!ec && spoke_first(s, buffer)) ec = make_error_code(boost::system::errc::protocol_error);
        co_return ec;
    }
    if (proxy && tunnel) {
        std::string authority = (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
                                ":" + std::to_string(target.port);
        bhttp::request<bhttp::empty_body> req{bhttp::verb::connect, authority, 11};
        req.set(bhttp::field::host, authority);
        if (!proxy->authorization.empty()) req.set(bhttp::field::proxy_authorization, proxy->authorization);
        co_await bhttp::async_write(s, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return ec;
        bhttp::response_parser<bhttp::empty_body> parser;
        parser.skip(true);  // a CONNECT answer has no body
        co_await bhttp::async_read_header(s, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return ec;
        if (parser.get().result_int() / 100 != 2) co_return make_error_code(asio::error::connection_refused);
        if (spoke_first(s, buffer)) co_return make_error_code(boost::system::errc::protocol_error);
    }
    co_return ec;
}

Task<error_code> tls_handshake(beast::ssl_stream<beast::tcp_stream>& s, const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    bool ip_literal = !ec;
    ec = {};
    if (!ip_literal && !SSL_set_tlsext_host_name(s.native_handle(), host.c_str()))
        co_return error_code((int)::ERR_get_error(), asio::error::get_ssl_category());
    s.set_verify_mode(asio::ssl::verify_peer);
    s.set_verify_callback(asio::ssl::host_name_verification(host));
    co_await s.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace kelvo_net::detail
