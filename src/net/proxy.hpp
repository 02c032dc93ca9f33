// Proxy selection of the network client: the conventional variables HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY
// (lower case first, then upper case), or one explicit proxy for every scheme. Proxies are spoken to in plain HTTP:
// absolute-form requests for http targets, a CONNECT tunnel for https targets. A variable whose text is not a usable
// proxy address is an error when the client is built, never silently ignored.
#pragma once

#include "net/url.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_net {

struct Proxy {
    Url url;
    std::string authorization;  // "Basic ..." from the proxy URL's userinfo, empty when none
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
