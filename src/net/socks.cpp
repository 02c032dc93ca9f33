#include "net/socks.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <vector>

namespace kelvo_net {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

error_code refused() { return make_error_code(asio::error::connection_refused); }

Task<error_code> write_all(boost::beast::tcp_stream& s, const std::vector<uint8_t>& bytes) {
    error_code ec;
    co_await asio::async_write(s, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

Task<error_code> read_exact(boost::beast::tcp_stream& s, uint8_t* out, size_t n) {
    error_code ec;
    co_await asio::async_read(s, asio::buffer(out, n), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// The target's address when it is an IP literal or when the proxy wants one (resolved here).
Task<std::optional<asio::ip::address>> target_address(const std::string& host, uint16_t port, bool resolve,
                                                      bool v4_only, tcp::resolver& resolver) {
    error_code ec;
    asio::ip::address literal = asio::ip::make_address(host, ec);
    if (!ec) co_return literal;
    if (!resolve) co_return std::nullopt;
    auto results = co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    for (const auto& entry : results) {
        asio::ip::address a = entry.endpoint().address();
        if (!v4_only || a.is_v4()) co_return a;
    }
    co_return std::nullopt;
}

Task<error_code> socks4(boost::beast::tcp_stream& s, const Proxy& proxy, const std::string& host, uint16_t port,
                        tcp::resolver& resolver) {
    bool remote_name = proxy.kind == ProxyKind::Socks4a;
    std::optional<asio::ip::address> addr = co_await target_address(host, port, !remote_name, true, resolver);
    if (addr && !addr->is_v4()) co_return refused();
    if (!addr && !remote_name) co_return refused();
    std::vector<uint8_t> req = {4, 1, (uint8_t)(port >> 8), (uint8_t)port};
    if (addr) {
        auto b = addr->to_v4().to_bytes();
        req.insert(req.end(), b.begin(), b.end());
    } else {
        req.insert(req.end(), {0, 0, 0, 1});
    }
    req.insert(req.end(), proxy.username.begin(), proxy.username.end());
    req.push_back(0);
    if (!addr) {
        req.insert(req.end(), host.begin(), host.end());
        req.push_back(0);
    }
    error_code ec = co_await write_all(s, req);
    if (ec) co_return ec;
    std::array<uint8_t, 8> reply{};
    ec = co_await read_exact(s, reply.data(), reply.size());
    if (ec) co_return ec;
    if (reply[0] != 0 || reply[1] != 0x5a) co_return refused();
    co_return error_code{};
}

Task<error_code> socks5(boost::beast::tcp_stream& s, const Proxy& proxy, const std::string& host, uint16_t port,
                        tcp::resolver& resolver) {
    bool credentials = !proxy.username.empty() || !proxy.password.empty();
    if (proxy.username.size() > 255 || proxy.password.size() > 255 || host.size() > 255) co_return refused();
    std::vector<uint8_t> hello = credentials ? std::vector<uint8_t>{5, 2, 0, 2} : std::vector<uint8_t>{5, 1, 0};
    error_code ec = co_await write_all(s, hello);
    if (ec) co_return ec;
    std::array<uint8_t, 2> choice{};
    ec = co_await read_exact(s, choice.data(), choice.size());
    if (ec) co_return ec;
    if (choice[0] != 5) co_return refused();
    if (choice[1] == 2 && credentials) {
        std::vector<uint8_t> auth = {1, (uint8_t)proxy.username.size()};
        auth.insert(auth.end(), proxy.username.begin(), proxy.username.end());
        auth.push_back((uint8_t)proxy.password.size());
        auth.insert(auth.end(), proxy.password.begin(), proxy.password.end());
        ec = co_await write_all(s, auth);
        if (ec) co_return ec;
        std::array<uint8_t, 2> status{};
        ec = co_await read_exact(s, status.data(), status.size());
        if (ec) co_return ec;
        if (status[0] != 1 || status[1] != 0) co_return refused();
    } else if (choice[1] != 0) {
        co_return refused();
    }
    bool remote_name = proxy.kind == ProxyKind::Socks5h;
    std::optional<asio::ip::address> addr = co_await target_address(host, port, !remote_name, false, resolver);
    if (!addr && !remote_name) co_return refused();
    std::vector<uint8_t> req = {5, 1, 0};
    if (addr && addr->is_v4()) {
        auto b = addr->to_v4().to_bytes();
        req.push_back(1);
        req.insert(req.end(), b.begin(), b.end());
    } else if (addr) {
        auto b = addr->to_v6().to_bytes();
        req.push_back(4);
        req.insert(req.end(), b.begin(), b.end());
    } else {
        req.push_back(3);
        req.push_back((uint8_t)host.size());
        req.insert(req.end(), host.begin(), host.end());
    }
    req.push_back((uint8_t)(port >> 8));
    req.push_back((uint8_t)port);
    ec = co_await write_all(s, req);
    if (ec) co_return ec;
    std::array<uint8_t, 4> head{};
    ec = co_await read_exact(s, head.data(), head.size());
    if (ec) co_return ec;
    if (head[0] != 5 || head[1] != 0 || head[2] != 0) co_return refused();
    size_t rest;
    if (head[3] == 1) rest = 4 + 2;
    else if (head[3] == 4) rest = 16 + 2;
    else if (head[3] == 3) {
        std::array<uint8_t, 1> len{};
        ec = co_await read_exact(s, len.data(), 1);
        if (ec) co_return ec;
        rest = (size_t)len[0] + 2;
    } else {
        co_return refused();
    }
    std::vector<uint8_t> bound(rest);
    ec = co_await read_exact(s, bound.data(), bound.size());
    co_return ec;
}

}  // namespace

Task<error_code> socks_connect(boost::beast::tcp_stream& stream, const Proxy& proxy, const std::string& host,
                               uint16_t port, tcp::resolver& resolver) {
    if (proxy.kind == ProxyKind::Socks4 || proxy.kind == ProxyKind::Socks4a) {
        error_code ec = co_await socks4(stream, proxy, host, port, resolver);
        co_return ec;
    }
    error_code ec = co_await socks5(stream, proxy, host, port, resolver);
    co_return ec;
}

}  // namespace kelvo_net
