/*
 * Node access over JSON-RPC. rpc_url_fault vets a URL before RpcClient::connect builds a client
 * around it. RpcClient::request leases an HTTP client from the provider's NodeConnections (or
 * makes one of its own), posts one numbered JSON-RPC body, and checks size, nesting, envelope and
 * error member before returning `result`; quantity and call turn that result into a number or
 * bytes. The pool's mutex guards its idle list, open count and waiter queue. Every lease goes back
 * through release when its request ends, kept only when marked reusable.
 */
#include "defi/evm/rpc.hpp"

#include "core/json/record_reader.hpp"
#include "defi/evm/keccak.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cctype>

namespace kelvo_defi::evm {

// Every other field keeps its default (5000 ms, three retries, no shared connections), so each
// client built from this config uses a connection of its own.
ProviderConfig ProviderConfig::for_chain(Chain chain, std::string rpc_url) {
    ProviderConfig c;
    c.rpc_url = std::move(rpc_url);
    c.chain = chain;
    return c;
}

namespace {

// Length of a valid scheme at the start of `s` (before ':'), or 0.
size_t scheme_length(std::string_view s) {
    if (s.empty() || !std::isalpha((unsigned char)s[0])) return 0;
    size_t i = 1;
    while (i < s.size() && (std::isalnum((unsigned char)s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    // A colon is required right after the scheme characters; "localhost:8545" is thus read as
    // scheme "localhost" and refused below as unsupported.
    return i < s.size() && s[i] == ':' ? i : 0;
}

bool forbidden_host_char(unsigned char c) {
    // Control bytes, space, DEL and every byte of 0x80 or above are refused, so a host holding any
    // non-ASCII byte fails.
    if (c <= 0x20 || c == 0x7f || c >= 0x80) return true;
    switch (c) {
        case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
        case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Checks the scheme case-insensitively, skips the slashes after it, takes the authority up to the
// first '/', '?', '#' or '\\', drops user-info up to the last '@', then checks host and port.
std::optional<std::string> rpc_url_fault(std::string_view url) {
    size_t sl = scheme_length(url);
    if (sl == 0) return "relative URL without a base";
    std::string scheme(url.substr(0, sl));
    for (char& c : scheme) c = (char)std::tolower((unsigned char)c);
    if (scheme != "http" && scheme != "https") return "unsupported scheme: " + scheme;
    size_t start = sl + 1;
    while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
    size_t end = url.find_first_of("/?#\\", start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view auth = url.substr(start, end - start);
    size_t at = auth.rfind('@');
    // The last '@' is used, so an '@' inside a password stays in the dropped user-info.
    if (at != std::string_view::npos) auth.remove_prefix(at + 1);
    std::string_view host = auth, port;
    if (!auth.empty() && auth.front() == '[') {
        size_t close = auth.find(']');
        if (close == std::string_view::npos) return "invalid IPv6 address";
        std::string literal(auth.substr(1, close - 1));
        unsigned char buf[16];
        // A bracketed literal must parse as IPv6; "[::1]:8545" gives literal "::1", rest ":8545"
        // and port "8545".
        if (inet_pton(AF_INET6, literal.c_str(), buf) != 1) return "invalid IPv6 address";
        std::string_view rest = auth.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return "invalid domain character";
        if (!rest.empty()) port = rest.substr(1);
        // The literal's text is no longer needed; host only has to be non-empty for the check
        // below.
        host = literal.empty() ? std::string_view() : std::string_view("ipv6");
    } else {
        size_t colon = auth.rfind(':');
        if (colon != std::string_view::npos) {
            port = auth.substr(colon + 1);
            host = auth.substr(0, colon);
        }
        if (host.empty()) return "empty host";
        for (char c : host)
            if (forbidden_host_char((unsigned char)c)) return "invalid domain character";
    }
    if (host.empty()) return "empty host";
    unsigned long p = 0;
    // Overflow is caught per digit: "65536" fails on its last digit, while "0000065535" passes.
    for (char c : port) {
        if (c < '0' || c > '9') return "invalid port number";
        p = p * 10 + (unsigned long)(c - '0');
        if (p > 65535) return "invalid port number";
    }
    return std::nullopt;
}

// The network client's one redaction: user-info up to the last '@', a query and a fragment all shown as "***".
std::string redact_rpc_url(std::string_view url) { return kelvo_net::redact_url(url); }

// ---- NodeConnections ----

// A request waiting for a client: woken by a hand-back (a client, or the place of a dropped one) or by its timer.
struct NodeConnections::Waiter {
    // Armed to expire after the acquire wait; release cancels it early to wake the request.
    std::shared_ptr<boost::asio::steady_timer> timer;
    // Set by release when a reusable client is passed straight to this waiter.
    std::shared_ptr<kelvo_net::HttpClient> handed;
    // Set by release when a dropped client's place in open_ passes to this waiter, which then
    // opens a client without counting a new place.
    bool may_open = false;
};

namespace {

// Each client gets the given timeout and the kMaxReplyBytes body cap.
std::variant<std::shared_ptr<kelvo_net::HttpClient>, std::string> new_client(std::chrono::milliseconds timeout) {
    kelvo_net::ClientOptions options;
    options.timeout = timeout;
    options.max_body_bytes = kMaxReplyBytes;
    return kelvo_net::HttpClient::create(options);
}

}  // namespace

// Takes the newest idle client, claims a new place under the lock, or queues a waiter and sleeps
// until hand-back or timeout. A place claimed but not filled is returned through release.
kelvo_net::Task<std::variant<std::shared_ptr<kelvo_net::HttpClient>, std::string>> NodeConnections::acquire(
    std::chrono::milliseconds timeout, std::chrono::steady_clock::duration wait) {
    auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(m_);
        if (!idle_.empty()) {
            std::shared_ptr<kelvo_net::HttpClient> c = std::move(idle_.back());
            idle_.pop_back();
            co_return c;
        }
        // The place is counted under the lock before the client is created, so concurrent callers
        // never exceed kMaxOpen.
        if (open_ < kMaxOpen) {
            ++open_;
        } else {
            waiter = std::make_shared<Waiter>();
            waiter->timer = std::make_shared<boost::asio::steady_timer>(executor);
            waiter->timer->expires_after(wait);
            waiters_.push_back(waiter);
        }
    }
    if (waiter) {
        boost::system::error_code ec;
        // The error code is ignored: expiry and cancellation both lead to the check below, under
        // the lock. A hand-back that lands just as the timer expires still wins.
        co_await waiter->timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        std::lock_guard lock(m_);
        if (waiter->handed) co_return std::move(waiter->handed);
        // Neither flag set means no hand-back came. The waiter removes itself, so a later release
        // cannot pass a place to a request that has already given up.
        if (!waiter->may_open) {
            auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
            if (it != waiters_.end()) waiters_.erase(it);
            co_return std::string("operation timed out");
        }
    }
    // Here the caller holds a place in open_, either claimed above or inherited through may_open.
    auto made = new_client(timeout);
    // Creation failed: the place goes back through release, either to the next waiter or by
    // decrementing open_.
    if (std::holds_alternative<std::string>(made)) release(nullptr, false);
    co_return made;
}

// Waiters are served first, in arrival order. Only with none waiting does a reusable client go
// idle or a dropped one free its place.
void NodeConnections::release(std::shared_ptr<kelvo_net::HttpClient> client, bool reusable) {
    std::lock_guard lock(m_);
    if (!waiters_.empty()) {
        std::shared_ptr<Waiter> w = std::move(waiters_.front());
        waiters_.pop_front();
        if (reusable && client) w->handed = std::move(client);
        else w->may_open = true;  // the dropped client's place
        // The timer belongs to the waiting request's strand: it is cancelled there.
        boost::asio::post(w->timer->get_executor(), [t = w->timer] { t->cancel(); });
        return;
    }
    // A null client, or one not reusable, lowers the open count instead of being kept.
    if (reusable && client) idle_.push_back(std::move(client));
    else --open_;
}

// Only the URL is checked; the connections pointer is copied, so every client made from copies of
// one config shares the same pool.
std::variant<RpcClient, std::string> RpcClient::connect(const ProviderConfig& config, CancelPtr cancel) {
    if (auto fault = rpc_url_fault(config.rpc_url)) return *fault;
    RpcClient c;
    c.url_ = config.rpc_url;
    c.shown_url_ = redact_rpc_url(config.rpc_url);
    c.timeout_ms_ = config.timeout_ms;
    c.cancel_ = std::move(cancel);
    c.connections_ = config.connections;
    return c;
}

// Status 0 is used because the failure text already carries any HTTP status.
DefiError RpcClient::wrap_rpc_error(const RpcFailure& f) const { return DefiError::rpc(shown_url_, 0, f.text); }

namespace {

// The network client names the URL with only its user-info hidden; the query may hold an API key too.
std::string hide_url(std::string text, const std::string& url, const std::string& shown) {
    std::string net_form = kelvo_net::redact_url(url);
    if (net_form == shown) return text;
    for (size_t pos = text.find(net_form); pos != std::string::npos; pos = text.find(net_form, pos + shown.size()))
        text.replace(pos, net_form.size(), shown);
    return text;
}

// Compact, unindented output; invalid UTF-8 is replaced rather than thrown on, so an untrusted
// value can always be printed.
std::string json_text(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Checks, in order, jsonrpc present, jsonrpc equal to the string "2.0", id present, then id.
std::optional<std::string> envelope_fault(const nlohmann::ordered_json& reply, uint64_t request_id) {
    auto version = reply.find("jsonrpc");
    if (version == reply.end()) return "missing field `jsonrpc`";
    if (!version->is_string() || version->get_ref<const std::string&>() != "2.0")
        return "unsupported JSON-RPC version: " + error::truncated_body(json_text(*version));
    auto id = reply.find("id");
    if (id == reply.end()) return "missing field `id`";
    // Only an unsigned integer equal to the request id matches; "1" as a string or 1.0 as a float
    // is a mismatch.
    if (id->is_number_unsigned() && id->get<uint64_t>() == request_id) return std::nullopt;
    auto err = reply.find("error");
    // A null id passes only alongside a non-null `error`; a null id with a `result` is a mismatch.
    if (id->is_null() && err != reply.end() && !err->is_null()) return std::nullopt;
    return "response id " + error::truncated_body(json_text(*id)) + " does not match request id " +
           std::to_string(request_id);
}

// Leases a client, builds and sends the body, classifies transport, HTTP, size and JSON failures,
// checks the envelope, and turns an `error` member into failure text. The lease's reusable flag
// decides whether the connection survives.
kelvo_net::Task<std::variant<nlohmann::ordered_json, RpcFailure>> RpcClient::request(std::string method,
                                                                                     std::string params_json) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const std::chrono::milliseconds limit(timeout_ms_);
    // Measured from the start, so time spent waiting for a connection counts against the limit.
    auto timed_out = [&] { return Clock::now() - started >= limit; };
    // The client of this request: the provider's (handed back after a complete reply) or one of its own.
    struct Lease {
        std::shared_ptr<NodeConnections> pool;
        std::shared_ptr<kelvo_net::HttpClient> client;
        bool reusable = false;
        ~Lease() {
            // Runs on every co_return; reusable starts false, so a request that ends before a
            // complete reply drops its client.
            if (pool && client) pool->release(std::move(client), reusable);
        }
    } lease{connections_};
    {
        std::variant<std::shared_ptr<kelvo_net::HttpClient>, std::string> made;
        // The pool's wait and the client's own timeout are both the full limit; the send timeout
        // below is then cut to what remains.
        if (connections_) made = co_await connections_->acquire(limit, limit);
        else made = new_client(limit);
        if (auto* err = std::get_if<std::string>(&made)) {
            // The pool's timeout text is reworded to name the redacted URL, matching a send
            // timeout.
            if (*err == "operation timed out")
                co_return RpcFailure{"error sending request for url (" + shown_url_ + "): operation timed out"};
            co_return RpcFailure{hide_url(*err, url_, shown_url_)};
        }
        lease.client = std::get<0>(std::move(made));
    }
    // A local strong reference, so the client stays alive while the cancel callback holds only a
    // weak one.
    std::shared_ptr<kelvo_net::HttpClient> http = lease.client;

    kelvo_net::HttpRequest req;
    req.method = "POST";
    req.url = url_;
    req.headers.push_back({"Content-Type", "application/json"});
    req.body.reserve(96 + method.size() + params_json.size());
    // Pool clients share the provider's counter, so ids never repeat across that provider's
    // requests; a client with no pool counts on its own.
    const uint64_t id = connections_ ? connections_->next_request_id() : own_next_id_++;
    // method and params_json are inserted verbatim: params_json must already be JSON text and
    // method must need no escaping.
    req.body += R"({"jsonrpc":"2.0","id":)";
    req.body += std::to_string(id);
    req.body += R"(,"method":")";
    req.body += method;
    req.body += R"(","params":)";
    req.body += params_json;
    req.body += "}";

    if (cancel_) {
        // Firing hands the abort to this task's strand, where the request runs.
        auto executor = co_await boost::asio::this_coro::executor;
        std::weak_ptr<kelvo_net::HttpClient> weak = http;
        // An abort is posted to this strand rather than called from whatever thread fires the
        // signal.
        bool armed = cancel_->on_fire([executor, weak] {
            boost::asio::post(executor, [weak] {
                // A client already released and destroyed is simply skipped.
                if (auto client = weak.lock()) client->abort();
            });
        });
        // on_fire answering false ends the call before anything is sent.
        if (!armed) co_return RpcFailure{"request cancelled"};
    }
    // What is left of the time limit after waiting for a connection.
    req.timeout = std::max(std::chrono::milliseconds(1),
                           std::chrono::ceil<std::chrono::milliseconds>(limit - (Clock::now() - started)));
    // The status filter accepts every status, so non-2xx bodies are read and reported below.
    kelvo_net::HttpResult result = co_await http->send(std::move(req), [](unsigned) { return true; });
    // Disarmed first: a signal that fires from now on reaches no client, and one that fired before left its abort
    // on the way, so that client is not handed on.
    if (cancel_) cancel_->clear();
    // Checked after clearing, so a signal that fired during the send still marks the connection
    // unusable.
    const bool cancelled = cancel_ && cancel_->fired();
    // Only a complete reply leaves the connection fit for the next request; a cancelled call's is closed.
    if (auto* done = std::get_if<kelvo_net::HttpResponse>(&result))
        lease.reusable = !cancelled && done->body_state == kelvo_net::BodyState::Complete;
    // A send failure notes a timeout only when the whole limit has elapsed.
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) {
        std::string text = hide_url(err->text, url_, shown_url_);
        if (err->kind == kelvo_net::HttpErrorKind::Send && timed_out()) text += ": operation timed out";
        co_return RpcFailure{std::move(text)};
    }
    auto& resp = std::get<kelvo_net::HttpResponse>(result);
    // The body exceeded the cap set in new_client; this check comes before Complete is tested.
    if (resp.body_state == kelvo_net::BodyState::TooLarge)
        co_return RpcFailure{"error decoding response body: body larger than " + std::to_string(kMaxReplyBytes) +
                             " bytes"};
    if (resp.body_state != kelvo_net::BodyState::Complete)
        co_return RpcFailure{timed_out() ? "error decoding response body: operation timed out"
                                         : "error decoding response body"};
    // The raw body goes into the failure text, so a proxy's error page appears verbatim.
    if (resp.status < 200 || resp.status > 299)
        co_return RpcFailure{"HTTP error " + std::to_string(resp.status) + " with body: " + resp.body};

    // A node's reply is untrusted: nested deeper than 128 levels, printing it into an error text would exhaust
    // the worker's stack.
    if (kelvo_core::json::bracket_at_depth(resp.body, 129))
        co_return RpcFailure{"deserialization error: reply nested too deeply"};
    // The value count is checked on the raw text before parsing, bounding the parser's memory.
    if (kelvo_core::json::more_values_than(resp.body, kMaxReplyValues))
        co_return RpcFailure{"deserialization error: reply holds more than " + std::to_string(kMaxReplyValues) +
                             " values"};
    // Parses without exceptions; malformed text yields a discarded value instead.
    nlohmann::ordered_json reply = nlohmann::ordered_json::parse(resp.body, nullptr, false);
    if (reply.is_discarded()) co_return RpcFailure{"deserialization error: reply is not JSON: " + resp.body};
    if (!reply.is_object()) co_return RpcFailure{"deserialization error: reply is not a JSON-RPC response"};
    // A reply that is not this request's answer (a second, unasked one the node left on a kept connection) means
    // whatever follows it on that connection may be out of step too: the connection goes with the failure. An error
    // answer without an id cannot be told apart either, so its connection goes as well.
    if (auto fault = envelope_fault(reply, id)) {
        lease.reusable = false;
        co_return RpcFailure{"deserialization error: " + *fault};
    }
    // An error answer with a null id passed the envelope check, but its connection is still
    // dropped.
    if (reply.find("id")->is_null()) lease.reusable = false;
    auto err = reply.find("error");
    if (err != reply.end() && !err->is_null()) {
        std::string text = "server returned an error response: error code ";
        // A non-object error member has no code or message; its code shows as "?".
        auto code = err->is_object() ? err->find("code") : err->end();
        auto msg = err->is_object() ? err->find("message") : err->end();
        text += (code != err->end() && code->is_number_integer()) ? json_text(*code) : std::string("?");
        text += ": ";
        // A string message is copied as is; any other type is printed as JSON.
        if (msg != err->end()) text += msg->is_string() ? msg->get<std::string>() : json_text(*msg);
        if (err->is_object()) {
            auto data = err->find("data");
            if (data != err->end() && !data->is_null()) text += ", data: " + json_text(*data);
        }
        co_return RpcFailure{std::move(text)};
    }
    auto res = reply.find("result");
    if (res == reply.end()) co_return RpcFailure{"deserialization error: missing field `result`"};
    co_return std::move(*res);
}

// Accepts only "0x"-prefixed hex with at least one digit: "0x1a" gives 26, "0x" is refused, and
// leading zeros are allowed.
kelvo_net::Task<std::variant<uint64_t, RpcFailure>> RpcClient::quantity(std::string method) {
    auto r = co_await request(std::move(method), "[]");
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return std::move(*f);
    const auto& j = std::get<0>(r);
    const RpcFailure bad{"deserialization error: invalid hexadecimal quantity"};
    if (!j.is_string()) co_return bad;
    const std::string& s = j.get_ref<const std::string&>();
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) co_return bad;
    uint64_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) co_return bad;
        // Before each shift the top four bits must be clear. "0xffffffffffffffff" fits, but one
        // more digit fails, whereas extra leading zeros never do.
        if (v >> 60) co_return RpcFailure{"deserialization error: number too large to fit in target type"};
        v = (v << 4) | (uint64_t)d;
    }
    co_return v;
}

kelvo_net::Task<std::variant<Bytes, RpcFailure>> RpcClient::call(Address to, Bytes input) {
    // Only `to` and `input` are set, with no block tag, gas or sender; the address is sent in
    // checksummed form.
    std::string params = R"([{"to":")" + checksum_address(to) + R"(","input":")" + hex_encode(input) + R"("}])";
    auto r = co_await request("eth_call", std::move(params));
    if (auto* f = std::get_if<RpcFailure>(&r)) co_return std::move(*f);
    const auto& j = std::get<0>(r);
    std::optional<Bytes> bytes;
    if (j.is_string()) {
        const std::string& s = j.get_ref<const std::string&>();
        // Only a "0x"-prefixed string is handed to hex_decode; any other shape of result becomes
        // invalid hex data.
        if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) bytes = hex_decode(s);
    }
    if (!bytes) co_return RpcFailure{"deserialization error: invalid hex data"};
    co_return std::move(*bytes);
}

}  // namespace kelvo_defi::evm
