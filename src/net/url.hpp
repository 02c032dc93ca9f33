// Absolute http/https/ws/wss URLs as the network client needs them: scheme, host, port and request target, plus the
// redacted text form used in every error message and every other shown URL (userinfo, query and fragment replaced by
// "***", so credentials and keys never reach a text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_net {

struct Url {
    std::string scheme;    // "http", "https", "ws" or "wss", lower case
    std::string userinfo;  // "user:pass" as written (percent-encoded), empty when absent
    std::string host;      // without brackets for IPv6 literals
    uint16_t port = 0;     // explicit or the scheme's default
    bool explicit_port = false;
    std::string target;    // path and query, at least "/"

    bool tls() const { return scheme == "https" || scheme == "wss"; }
    // "host" or "host:port" (brackets around IPv6), as the Host header and CONNECT want it.
    std::string authority() const;
};

enum class UrlFault { None, Unparsable, NoHost };

struct UrlParse {
    std::optional<Url> url;
    UrlFault fault = UrlFault::None;
};

// Parses an absolute URL with scheme http, https, ws or wss. A fragment is dropped.
UrlParse parse_url(std::string_view text);

// The URL text as it may be shown: userinfo, a non-empty query and a non-empty fragment each replaced by "***"
// ("http://***@host/v1?***#***"); scheme, host, port and path unchanged. The userinfo runs to the last '@' of the
// text (a password may hold an unescaped '/', '?' or '#'), except where the host is complete before that '@': when
// the authority up to the first '/' reads as a plain "[userinfo@]host[:port]", an '@' after that '/' belongs to the
// path, query or fragment ("wss://host:9443/ws/btcusdt@trade" is shown whole). Where both readings fit, the password
// wins: an '@' in the path still ends the userinfo when what follows it could be a host (dotted, bracketed or with a
// port: "http://bob:1/S3CR@127.0.0.1:8080/" hides "1/S3CR"), while before a bare name it stays in the path
// ("http://user:1234/x@host/" is shown; such a password has to be percent-encoded).
// A loosely written URL is read as a browser reads it: spaces and C0 controls around the text, and tabs and line
// breaks inside it, are skipped; after a special scheme (http, https, ws, wss, ftp, in any case) a backslash is a
// '/' and any run of slashes after the colon, none included, starts the authority. So " https:/user:pw@node" holds a
// password. The rules above apply to that reading, and the text is shown as written with only its hidden parts
// replaced (" https:/***@node"): a slip stays visible, and a well-formed URL, which reads as itself, is shown as
// described above. Text that even so reads as no URL is hidden up to its last '@' ("user:1234/x@host" shows
// "***@host"); a query or fragment after it is hidden as in a URL. What parse_url takes for user-info is hidden as
// well, where that reading runs further: "http://user:1234\S3CRET@localhost/" shows "http://***@localhost/".
std::string redact_url(std::string_view text);

// Standard base64 of bytes (used for proxy credentials).
std::string base64(std::string_view bytes);

}  // namespace kelvo_net
