// Connection set-up shared by the HTTP and WebSocket clients (includes Boost: only for src/net's own sources).
// TCP to the host or its proxy, an optional CONNECT tunnel through the proxy, and the TLS handshake with SNI and
// certificate and host-name verification against the system's root certificates.
#pragma once

#include "net/proxy.hpp"
#include "net/task.hpp"
#include "net/url.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>

namespace kelvo_net::detail {

// The TLS client context: system roots, peer verification, TLS 1.2 or later; shared while SSL_CERT_FILE and
// SSL_CERT_DIR stay the same. Throws on failure.
std::shared_ptr<boost::asio::ssl::context> make_tls_context();

// Resolves and connects `stream` to the proxy (when given) or to the target; with `tunnel`, asks the proxy for a
// CONNECT tunnel to the target's host and port. The proxy's answer is read through `buffer`; a proxy that sends any
// byte past its answer (CONNECT or SOCKS) is refused with protocol_error, so nothing it sent can be taken for the
// target's reply.
Task<boost::system::error_code> connect_tcp(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                            const Url& target, const Proxy* proxy, bool tunnel,
                                            boost::asio::ip::tcp::resolver& resolver);

// SNI (not for IP literals), host-name verification and the client handshake.
Task<boost::system::error_code> tls_handshake(boost::beast::ssl_stream<boost::beast::tcp_stream>& stream,
                                              const std::string& host);

}  // namespace kelvo_net::detail
