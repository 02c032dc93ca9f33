#include "net/proxy.hpp"

#include <cctype>
#include <cstdlib>

namespace kelvo_net {

namespace {

const char* env(const char* lower_name, const char* upper_name, const char** used) {
    for (const char* n : {lower_name, upper_name}) {
        const char* v = std::getenv(n);
        if (v && *v) {
            *used = n;
            return v;
        }
    }
    return nullptr;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += (char)(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A proxy address: "http://[user:pass@]host[:port][/]" or the same without a scheme.
std::variant<Proxy, std::string> parse_proxy(std::string_view text) {
    std::string t(text);
    while (!t.empty() && std::isspace((unsigned char)t.back())) t.pop_back();
    size_t lead = 0;
    while (lead < t.size() && std::isspace((unsigned char)t[lead])) ++lead;
    t.erase(0, lead);
    if (t.find("://") == std::string::npos) t = "http://" + t;
    size_t colon = t.find("://");
    std::string scheme = t.substr(0, colon);
    for (char& c : scheme) c = (char)std::tolower((unsigned char)c);
    ProxyKind kind = ProxyKind::Http;
    if (scheme == "socks4") kind = ProxyKind::Socks4;
    else if (scheme == "socks4a") kind = ProxyKind::Socks4a;
    else if (scheme == "socks5") kind = ProxyKind::Socks5;
    else if (scheme == "socks5h") kind = ProxyKind::Socks5h;
    else if (scheme != "http") return std::string("unsupported proxy scheme '" + scheme + "'");
    if (kind != ProxyKind::Http) t = "http" + t.substr(colon);  // same authority syntax; the kind is kept aside
    UrlParse p = parse_url(t);
    if (!p.url) return std::string("not a proxy address: " + redact_url(text));
    if (p.url->target != "/") return std::string("a proxy address has no path: " + redact_url(text));
    Proxy proxy;
    proxy.url = *p.url;
    proxy.kind = kind;
    if (!proxy.url.explicit_port) proxy.url.port = kind == ProxyKind::Http ? 80 : 1080;
    if (kind != ProxyKind::Http && !proxy.url.userinfo.empty()) {
        std::string_view info = proxy.url.userinfo;
        size_t colon_at = info.find(':');
        proxy.username = percent_decode(info.substr(0, colon_at));
        if (colon_at != std::string_view::npos) proxy.password = percent_decode(info.substr(colon_at + 1));
    }
    if (!proxy.url.userinfo.empty()) {
        proxy.authorization = "Basic " + base64(percent_decode(proxy.url.userinfo));
        proxy.url.userinfo.clear();
    }
    return proxy;
}

void add_no_proxy(ProxySettings& s, std::string_view list) {
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        std::string item(list.substr(pos, comma - pos));
        size_t a = 0, b = item.size();
        while (a < b && std::isspace((unsigned char)item[a])) ++a;
        while (b > a && std::isspace((unsigned char)item[b - 1])) --b;
        item = item.substr(a, b - a);
        for (char& c : item) c = (char)std::tolower((unsigned char)c);
        if (!item.empty()) s.no_proxy.push_back(item);
        pos = comma + 1;
    }
}

bool host_excluded(const std::vector<std::string>& rules, const std::string& host) {
    for (const std::string& r : rules) {
        if (r == "*") return true;
        std::string rule = r;
        if (!rule.empty() && rule.front() == '[' && rule.back() == ']') rule = rule.substr(1, rule.size() - 2);
        if (rule == host) return true;
        std::string_view suffix = rule;
        if (!suffix.empty() && suffix.front() == '.') suffix.remove_prefix(1);
        if (suffix.empty()) continue;
        if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            host[host.size() - suffix.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace

const Proxy* ProxySettings::for_target(const Url& target) const {
    const std::optional<Proxy>& p = target.tls() ? https : http;
    if (!p) return nullptr;
    if (host_excluded(no_proxy, target.host)) return nullptr;
    return &*p;
}

std::variant<ProxySettings, std::string> proxies_from_env() {
    ProxySettings s;
    const char* used = nullptr;
    auto take = [&](const char* lo, const char* up, std::optional<Proxy>& slot) -> std::optional<std::string> {
        if (const char* v = env(lo, up, &used)) {
            auto p = parse_proxy(v);
            if (auto* err = std::get_if<std::string>(&p)) return "invalid proxy in " + std::string(used) + ": " + *err;
            slot = std::get<Proxy>(std::move(p));
        }
        return std::nullopt;
    };
    std::optional<Proxy> all;
    if (auto e = take("all_proxy", "ALL_PROXY", all)) return *e;
    if (auto e = take("http_proxy", "HTTP_PROXY", s.http)) return *e;
    if (auto e = take("https_proxy", "HTTPS_PROXY", s.https)) return *e;
    if (!s.http) s.http = all;
    if (!s.https) s.https = all;
    if (const char* v = env("no_proxy", "NO_PROXY", &used)) add_no_proxy(s, v);
    return s;
}

std::variant<ProxySettings, std::string> proxy_for_all(std::string_view text) {
    auto p = parse_proxy(text);
    if (auto* err = std::get_if<std::string>(&p)) return "invalid proxy: " + *err;
    ProxySettings s;
    s.http = std::get<Proxy>(p);
    s.https = std::get<Proxy>(std::move(p));
    return s;
}

}  // namespace kelvo_net
