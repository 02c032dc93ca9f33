// The minimal SOCKS client of the network client: one CONNECT to the target through a SOCKS4, SOCKS4a, SOCKS5 or
// SOCKS5h proxy over an open TCP stream (SOCKS5 with no authentication or user name and password). socks4 and socks5
// resolve the target locally; socks4a and socks5h hand the name to the proxy. Any refusal or malformed reply is
// connection_refused; the stream then carries the tunnel.
#pragma once

#include "net/proxy.hpp"
#include "net/task.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstdint>
#include <string>

namespace kelvo_net {

Task<boost::system::error_code> socks_connect(boost::beast::tcp_stream& stream, const Proxy& proxy,
                                              const std::string& host, uint16_t port,
                                              boost::asio::ip::tcp::resolver& resolver);

}  // namespace kelvo_net
