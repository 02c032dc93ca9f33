// Proxy selection of the network client: the conventional variables HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY
// (lower case first, then upper case), or one explicit proxy for every scheme. HTTP proxies are spoken to in plain
// HTTP: absolute-form requests for http targets, a CONNECT tunnel for https targets. SOCKS proxies (socks4, socks4a,
// socks5, socks5h; port 1080 when none is given) get a CONNECT for every target (net/socks.hpp). A variable whose
// text is not a usable proxy address is an error when the client is built, never silently ignored.
#pragma once

#include "net/url.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_net {

enum class ProxyKind { Http, Socks4, Socks4a, Socks5, Socks5h };

struct Proxy {
    Url url;
    std::string authorization;  // "Basic ..." from the proxy URL's userinfo, empty when none
    ProxyKind kind = ProxyKind::Http;
    std::string username, password;  // SOCKS: the userinfo, percent-decoded

    bool socks() const { return kind != ProxyKind::Http; }
};

struct ProxySettings {
    std::optional<Proxy> http;   // for http:// targets
    std::optional<Proxy> https;  // for https:// targets
    std::vector<std::string> no_proxy;  // lower-case host names, domain suffixes or IP literals; "*" = all

    // The proxy to use for `target`, or nullptr for a direct connection.
    const Proxy* for_target(const Url& target) const;
};

// Reads the environment. On an unusable proxy text returns the error text ("invalid proxy in {VAR}: ...").
std::variant<ProxySettings, std::string> proxies_from_env();
// One proxy for every scheme, no exceptions.
std::variant<ProxySettings, std::string> proxy_for_all(std::string_view text);

}  // namespace kelvo_net
