// Network client internals: URL parsing and redaction, proxy settings, and the nested-runtime guard.
#include "net/asio.hpp"
#include "net/proxy.hpp"
#include "net/secret.hpp"
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <utility>

namespace kelvo_net {
namespace {

TEST(NetUrl, ParsesHostPortAndTarget) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        const char* target;
        bool tls;
    } cases[] = {
        {"http://127.0.0.1:8080/v1/chat?x=1#frag", "127.0.0.1", 8080, "/v1/chat?x=1", false},
        {"HTTPS://Example.COM", "example.com", 443, "/", true},
        {"http://u:p@host/v1//chat", "host", 80, "/v1//chat", false},
        {"http://[::1]:9/", "::1", 9, "/", false},
    };
    for (const Case& c : cases) {
        UrlParse p = parse_url(c.text);
        ASSERT_TRUE(p.url) << c.text;
        EXPECT_EQ(p.url->host, c.host);
        EXPECT_EQ(p.url->port, c.port);
        EXPECT_EQ(p.url->target, c.target);
        EXPECT_EQ(p.url->tls(), c.tls);
    }
}

TEST(NetUrl, RefusesWhatCannotBeSent) {
    EXPECT_EQ(parse_url("ftp://host/").fault, UrlFault::Unparsable);
    EXPECT_EQ(parse_url("http//host").fault, UrlFault::Unparsable);
    EXPECT_EQ(parse_url("http://host:99999/").fault, UrlFault::Unparsable);
    EXPECT_EQ(parse_url("http://ho st/").fault, UrlFault::Unparsable);
    EXPECT_EQ(parse_url("http://").fault, UrlFault::NoHost);
    EXPECT_EQ(parse_url("http://user@/x").fault, UrlFault::NoHost);
}

TEST(NetUrl, RedactionHidesUserinfoQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:pass@host/v1", "http://***@host/v1"},
        {"https://a@b@host:1/p?q=@", "https://***@host:1/p?***"},
        {"http://host/v1?user=a@b", "http://host/v1?***"},
        {"HTTP://k@host", "HTTP://***@host"},
        {"user:pass@host", "***@host"},
        {"http://host/v1?", "http://host/v1?"},
        {"https://host/v1?key=s3cret#frag", "https://host/v1?***#***"},
        {"https://host/v1#s3cret", "https://host/v1#***"},
        // A password holding an unescaped '/', '?' or '#' is hidden whole.
        {"http://bob:pa/S3CR@127.0.0.1:8080/", "http://***@127.0.0.1:8080/"},
        {"http://bob:pa?S3CR@127.0.0.1:8080/x", "http://***@127.0.0.1:8080/x"},
        {"http://bob:pa#S3CR@127.0.0.1:8080", "http://***@127.0.0.1:8080"},
        {"http://bob:pa/x?S3CR@host/p?k=1", "http://***@host/p?***"},
        {"socks5://bob:a/b?c#d@127.0.0.1:1080", "socks5://***@127.0.0.1:1080"},
        {"http://k3y?s3cr/et@host/v1", "http://***@host/v1"},
        // After a plain "host[:port]/" an '@' is the path's, the query's or the fragment's.
        {"wss://stream.example.com:9443/ws/btcusdt@trade", "wss://stream.example.com:9443/ws/btcusdt@trade"},
        {"http://127.0.0.1:1/a@b", "http://127.0.0.1:1/a@b"},
        {"https://host/v1/a@b?key=c@d#e@f", "https://host/v1/a@b?***#***"},
        {"https://u:p@host:8545/a@b?key=s3cret", "https://***@host:8545/a@b?***"},
        {"http://[::1]:8545/a@b?k=1", "http://[::1]:8545/a@b?***"},
        {"ws://u:p@[fe80::1]/ws/a@b", "ws://***@[fe80::1]/ws/a@b"},
        // ... unless what follows a path '@' could itself be the host: then a password such as "1/S3CR" is hidden.
        {"http://bob:1/S3CR@127.0.0.1:8080/ws/a@b", "http://***@127.0.0.1:8080/ws/a@b"},
        // Before a bare name it stays in the path (such a password has to be percent-encoded).
        {"http://user:1234/x@host/", "http://user:1234/x@host/"},
        // A loosely written URL is read as a browser reads it (spaces and controls around it, tabs and line breaks
        // in it, any run of '/' or '\\' after a special scheme); only its secret parts are replaced.
        {" https://user:S3CRET@node/v1", " https://***@node/v1"},
        {"\thttps://user:S3CRET@node/v1", "\thttps://***@node/v1"},
        {"ht\ttps://user:S3CRET@node/v1", "ht\ttps://***@node/v1"},
        {"https:/user:S3CRET@node/v1", "https:/***@node/v1"},
        {"https:///user:S3CRET@node/v1", "https:///***@node/v1"},
        {"HTTPS:\\\\user:S3CRET@node\\v1@b", "HTTPS:\\\\***@node\\v1@b"},
        {"wss:user:S3CRET@node/ws?listenKey=k", "wss:***@node/ws?***"},
        {"https://user:S3CRET@node/v1\n", "https://***@node/v1\n"},
        {" https:/\tuser:S3CRET@node/v1?key=S3CRET\r\n", " https:/\t***@node/v1?***\r\n"},
        {"https://node/ws/a\t@b\n", "https://node/ws/a\t@b\n"},
        // Where the client, which reads the text as written, takes more for user-info, that is hidden.
        {"http://user:1234\\S3CRET@localhost/", "http://***@localhost/"},
        {"https://user:pw\\x@node:8545/v1?key=k", "https://***@node:8545/v1?***"},
        {"http://user:1234\\S3CRET@localhost\\v1/a@b", "http://***@localhost\\v1/a@b"},
        // Text that is no URL even so: everything up to its last '@' is hidden.
        {"user:1234/x@host", "***@host"},
        {" socks5:/bob:1/S3CRET@proxy", " ***@proxy"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(redact_url(text), shown) << text;
}

TEST(NetSecret, TextFormIsTheRedaction) {
    Secret s("sk-live-123");
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), "***");
    EXPECT_EQ(s.expose(), "sk-live-123");
}

TEST(NetProxy, ExplicitProxyAppliesToBothSchemes) {
    auto s = proxy_for_all("user:pw@127.0.0.1:3128");
    ASSERT_TRUE(std::holds_alternative<ProxySettings>(s));
    const ProxySettings& p = std::get<ProxySettings>(s);
    Url target = *parse_url("https://api.example/v1").url;
    ASSERT_NE(p.for_target(target), nullptr);
    EXPECT_EQ(p.for_target(target)->url.port, 3128);
    EXPECT_EQ(p.for_target(target)->authorization, "Basic dXNlcjpwdw==");
    EXPECT_TRUE(std::holds_alternative<std::string>(proxy_for_all("ftp://h:1")));
    EXPECT_TRUE(std::holds_alternative<std::string>(proxy_for_all("http://h:1/path")));
}

TEST(NetRuntime, BlockingCallInsideARunningTaskIsRefused) {
    Runtime outer, inner;
    auto nested = [&]() -> Task<int> {
        try {
            co_return block_on(inner, []() -> Task<int> { co_return 1; }());
        } catch (const NestedRuntimeError&) {
            co_return -1;
        }
    };
    EXPECT_EQ(block_on(outer, nested()), -1);
    EXPECT_FALSE(thread_drives_runtime());
    // Both runtimes stay usable afterwards.
    EXPECT_EQ(block_on(inner, []() -> Task<int> { co_return 2; }()), 2);
    EXPECT_EQ(block_on(outer, []() -> Task<int> { co_return 3; }()), 3);
}

}  // namespace
}  // namespace kelvo_net
