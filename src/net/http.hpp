// HTTP/1.1 client over plain TCP or TLS (certificate and host-name verification against the system's public roots,
// SNI), with one total time limit per request, proxies (net/proxy.hpp) and a small pool of kept-alive connections.
// Failures are values whose texts are one line and never hold URL credentials:
//   "builder error"                          the request could not be built (bad URL, unusable header value)
//   "builder error for url ({})"             the URL has no host
//   "error sending request for url ({})"     connect, TLS, proxy, time limit or transport failure before the head
// The body of a reply is read only when the caller asks for it (by status), and never beyond `max_body_bytes`.
// Peers are not trusted: a head is at most 64 KiB, at most 128 KiB of unparsed bytes are held (a chunk-size line or
// trailer that never ends fails), interim 1xx heads are skipped, and the time limit ends every step. A request is
// written at most once: a kept-alive connection is used only while it is open and holds no unread byte, and after
// any byte of a request has left, a failure is the caller's (never re-sent on another connection).
#pragma once

#include "net/task.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_net {

struct Header {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    std::optional<std::chrono::milliseconds> timeout;  // this request's own total limit instead of the client's
};

enum class BodyState { NotRead, Complete, TooLarge, Failed };

struct HttpResponse {
    unsigned status = 0;
    std::vector<Header> headers;
    std::string body;
    BodyState body_state = BodyState::NotRead;

    // The first header of that name (compared without regard to case), or nullptr.
    const std::string* header(std::string_view name) const;
};

enum class HttpErrorKind { Builder, Send };

struct HttpError {
    HttpErrorKind kind;
    std::string text;
    std::string cause = {};  // Send: the transport fault alone ("operation timed out", "Connection refused", ...)
};

using HttpResult = std::variant<HttpResponse, HttpError>;

struct ClientOptions {
    std::optional<std::chrono::milliseconds> timeout;  // total: from connecting until the body is read; none = no limit
    std::optional<std::string> proxy;      // one proxy for every scheme instead of the environment's
    size_t max_body_bytes = size_t{64} << 20;
};

// A header value that cannot be sent: a control byte other than tab (below 0x20, or 0x7F).
bool header_value_unsendable(std::string_view value);

class HttpClient {
public:
    // Builds the TLS context and reads the proxy settings. On failure: the reason, as text.
    static std::variant<std::shared_ptr<HttpClient>, std::string> create(ClientOptions options);
    ~HttpClient();

    // Sends one request on the runtime driving the caller. `read_body(status)` says whether the body is wanted.
    Task<HttpResult> send(HttpRequest request, std::function<bool(unsigned)> read_body);
    // Ends the request in flight, and any later one, with the send failure, closing its connection (a caller that
    // no longer wants the answer). Call it on the executor that runs `send`.
    void abort();

    struct Impl;

private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo_net
