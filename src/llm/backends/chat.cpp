/*
 * Serialises chat requests, reads replies strictly, and runs one HTTP exchange per attempt under
 * the retry loop. complete builds the URL and body once, then with_backoff calls attempt as
 * needed. attempt posts the body and maps the result: 429 becomes a rate-limited error with the
 * parsed Retry-After, 2xx becomes a strictly read LLMResponse, and any other status becomes a
 * backend error. That error carries the status line and the peer's body, decoded lossily,
 * key-masked and cut. The writers emit keys in ascending order by hand; the readers reject
 * duplicated or mistyped keys rather than picking one.
 */
#include "llm/backends/chat.hpp"

#include "core/json/record_reader.hpp"
#include "core/text/peer_text.hpp"
#include "llm/json.hpp"

#include <utility>

namespace kelvo_llm::backends {

using Value = json::Value;

namespace {

// Keys are written in ascending byte order at each depth ("arguments" < "name", "function" < "id"
// < "type"), as request_body promises. The arguments are written as a JSON string, not as an
// object.
void write_tool_call(std::string& out, const ToolCall& c) {
    out += "{\"function\":{\"arguments\":";
    json::write_string(out, c.arguments);
    out += ",\"name\":";
    json::write_string(out, c.function_name);
    out += "},\"id\":";
    json::write_string(out, c.id);
    out += ",\"type\":\"function\"}";
}

// Key order "content" < "role" < "tool_call_id" < "tool_calls". The optional fields are left out
// entirely when absent, while content is always written, even when empty.
void write_message(std::string& out, const Message& m) {
    out += "{\"content\":";
    json::write_string(out, m.content);
    out += ",\"role\":\"";
    out += role_text(m.role);
    out += '"';
    if (m.tool_call_id) {
        out += ",\"tool_call_id\":";
        json::write_string(out, *m.tool_call_id);
    }
    if (m.tool_calls) {
        out += ",\"tool_calls\":[";
        for (size_t i = 0; i < m.tool_calls->size(); ++i) {
            if (i) out += ',';
            write_tool_call(out, (*m.tool_calls)[i]);
        }
        out += ']';
    }
    out += '}';
}

// Outer keys follow "description" < "name" < "parameters"; the schema itself is emitted by
// json::write.
void write_tool(std::string& out, const ToolDefinition& t) {
    out += "{\"function\":{\"description\":";
    json::write_string(out, t.description);
    out += ",\"name\":";
    json::write_string(out, t.name);
    out += ",\"parameters\":";
    json::write(out, t.parameters);
    out += "},\"type\":\"function\"}";
}

// Reading helpers: a listed key present twice, or of the wrong type, makes the reply unreadable.
enum class Got { Absent, Ok, Bad };

// The duplicate check comes first because find alone would return just one of the copies. out is
// set only on Ok.
Got member(const Value& obj, const char* key, const Value*& out) {
    if (json::repeated(obj, key)) return Got::Bad;
    auto it = obj.find(key);
    if (it == obj.end()) return Got::Absent;
    out = &*it;
    return Got::Ok;
}

// A required key fails when absent or null. An optional key that is absent or null succeeds and
// leaves out unchanged, so {"content":null} reads as no content.
bool read_string(const Value& obj, const char* key, bool required, std::optional<std::string>& out) {
    const Value* v = nullptr;
    Got g = member(obj, key, v);
    if (g == Got::Bad) return false;
    if (g == Got::Absent) return !required;
    if (v->is_null() && !required) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

// An absent key leaves out at its prior value. Only unsigned or non-negative integers are
// accepted, so -1, 3.5 or "3" makes the reply unreadable.
bool read_count(const Value& obj, const char* key, uint64_t& out) {
    const Value* v = nullptr;
    Got g = member(obj, key, v);
    if (g == Got::Bad) return false;
    if (g == Got::Absent) return true;
    if (v->is_number_unsigned()) out = v->get<uint64_t>();
    else if (v->is_number_integer() && v->get<int64_t>() >= 0) out = (uint64_t)v->get<int64_t>();
    else return false;
    return true;
}

// id, function.name and function.arguments must be strings; type may be absent or null, and its
// value is checked only for being a string, then dropped.
bool read_tool_call(const Value& v, ToolCall& out) {
    if (!v.is_object()) return false;
    std::optional<std::string> id, type, name, arguments;
    if (!read_string(v, "id", true, id) || !read_string(v, "type", false, type)) return false;
    const Value* fn = nullptr;
    if (member(v, "function", fn) != Got::Ok || !fn->is_object()) return false;
    if (!read_string(*fn, "name", true, name) || !read_string(*fn, "arguments", true, arguments)) return false;
    out = ToolCall{std::move(*id), std::move(*name), std::move(*arguments)};
    return true;
}

struct Choice {
    std::optional<std::string> content;
    std::optional<std::vector<ToolCall>> tool_calls;
    std::optional<std::string> finish_reason;
};

// message must be an object. A null tool_calls counts as absent, but any malformed entry in the
// array rejects the whole reply.
bool read_choice(const Value& v, Choice& out) {
    if (!v.is_object()) return false;
    const Value* msg = nullptr;
    if (member(v, "message", msg) != Got::Ok || !msg->is_object()) return false;
    if (!read_string(v, "finish_reason", false, out.finish_reason)) return false;
    if (!read_string(*msg, "content", false, out.content)) return false;
    const Value* calls = nullptr;
    Got g = member(*msg, "tool_calls", calls);
    if (g == Got::Bad) return false;
    if (g == Got::Ok && !calls->is_null()) {
        if (!calls->is_array()) return false;
        std::vector<ToolCall> list;
        list.reserve(calls->size());
        for (const Value& c : *calls) {
            ToolCall tc;
            if (!read_tool_call(c, tc)) return false;
            list.push_back(std::move(tc));
        }
        out.tool_calls = std::move(list);
    }
    return true;
}

}  // namespace

// The reserve is only a size estimate. The top-level keys "max_tokens" < "messages" < "model" <
// "temperature" < "tools" keep the ascending order.
std::string request_body(const ChatSettings& s, const std::vector<Message>& messages,
                         const std::vector<ToolDefinition>& tools) {
    std::string out;
    out.reserve(128 + messages.size() * 64);
    out += "{\"max_tokens\":";
    out += std::to_string(s.max_tokens);
    out += ",\"messages\":[";
    for (size_t i = 0; i < messages.size(); ++i) {
        if (i) out += ',';
        write_message(out, messages[i]);
    }
    out += "],\"model\":";
    json::write_string(out, s.model);
    out += ",\"temperature\":";
    json::write_double(out, (double)s.temperature);
    out += ",\"tools\":[";
    for (size_t i = 0; i < tools.size(); ++i) {
        if (i) out += ',';
        write_tool(out, tools[i]);
    }
    out += "]}";
    return out;
}

// Values are counted before parsing, so a padded body is refused before a tree is built for it.
// Every choice is validated, but only the first is kept; an empty choices array gives a response
// with no choice fields set.
std::optional<LLMResponse> read_reply(std::string_view body) {
    if (kelvo_core::json::more_values_than(body, kMaxReplyValues)) return std::nullopt;
    std::optional<Value> doc = json::parse_strict(body);
    if (!doc || !doc->is_object()) return std::nullopt;
    const Value* choices = nullptr;
    if (member(*doc, "choices", choices) != Got::Ok || !choices->is_array()) return std::nullopt;
    LLMResponse r;
    bool first = true;
    for (const Value& c : *choices) {
        Choice choice;
        if (!read_choice(c, choice)) return std::nullopt;
        if (first) {
            r.content = std::move(choice.content);
            r.tool_calls = std::move(choice.tool_calls);
            // A missing or null finish_reason counts as Stop.
            r.finish_reason = choice.finish_reason ? finish_reason_from_service(*choice.finish_reason) : FinishReason::Stop;
            first = false;
        }
    }
    const Value* usage = nullptr;
    Got g = member(*doc, "usage", usage);
    if (g == Got::Bad) return std::nullopt;
    if (g == Got::Ok && !usage->is_null()) {
        if (!usage->is_object()) return std::nullopt;
        TokenUsage u;
        if (!read_count(*usage, "prompt_tokens", u.prompt_tokens) ||
            !read_count(*usage, "completion_tokens", u.completion_tokens) ||
            !read_count(*usage, "total_tokens", u.total_tokens))
            return std::nullopt;
        // An absent or zero total is derived from the parts: prompt 12 plus completion 30 gives
        // 42.
        if (u.total_tokens == 0) u.total_tokens = u.prompt_tokens + u.completion_tokens;
        r.usage = u;
    }
    return r;
}

// The first pass rejects control and non-ASCII bytes. After that, "+5" gives 5, while "", "+",
// "5s" and an HTTP date give nullopt.
std::optional<uint64_t> parse_retry_after(std::string_view v) {
    for (char ch : v) {
        unsigned char c = (unsigned char)ch;
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
    }
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = (uint64_t)(c - '0');
        // Rejects the digit when n*10+d would exceed UINT64_MAX. With n = 1844674407370955161, d =
        // 5 passes ((max-5)/10 equals n) and yields UINT64_MAX, while d = 6 fails.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string status_line(unsigned status) {
    // The registered reason phrases; any other code has none.
    static const std::pair<unsigned, const char*> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    std::string out = std::to_string(status) + " ";
    for (const auto& [code, phrase] : kReasons) {
        if (code == status) return out + phrase;
    }
    return out + "<unknown status code>";
}

std::string utf8_lossy(std::string_view s) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char b = (unsigned char)s[i];
        if (b < 0x80) {
            out += (char)b;
            ++i;
            continue;
        }
        // Bytes 0x80–0xC1 and 0xF5–0xFF cannot start a sequence: stray continuation bytes,
        // overlong two-byte leads and leads beyond U+10FFFF. Each becomes one U+FFFD.
        size_t width = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        if (width == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        // The loop also stops at the end of input, so a truncated sequence ends with k < width.
        for (; k < width && i + k < n; ++k) {
            unsigned char c = (unsigned char)s[i + k];
            unsigned char lo = 0x80, hi = 0xBF;
            // Only the second byte has narrowed bounds. They exclude overlong three- and four-byte
            // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
            if (k == 1) {
                if (b == 0xE0) lo = 0xA0;
                else if (b == 0xED) hi = 0x9F;
                else if (b == 0xF0) lo = 0x90;
                else if (b == 0xF4) hi = 0x8F;
            }
            if (c < lo || c > hi) break;
        }
        if (k == width) {
            out.append(s.data() + i, width);
            i += width;
        } else {
            out += kReplacement;
            i += k;
        }
    }
    return out;
}

std::variant<std::unique_ptr<ChatClient>, std::string> ChatClient::create(ChatSettings settings) {
    kelvo_net::ClientOptions options;
    // Beyond about 68 years the limit cannot be told from none; the deadline must stay a representable point of the
    // clock (nanoseconds, 292 years), or a long limit would end every request at once.
    constexpr int64_t kMaxSecs = int64_t{1} << 31;
    int64_t secs = settings.timeout.count() < kMaxSecs ? settings.timeout.count() : kMaxSecs;
    // Even the clamped 2^31 seconds is about 2.1e12 milliseconds, far inside int64, so the
    // multiplication cannot overflow.
    options.timeout = std::chrono::milliseconds(secs * 1000);
    auto client = kelvo_net::HttpClient::create(std::move(options));
    if (auto* err = std::get_if<std::string>(&client)) return "the HTTP client could not be built: " + *err;
    return std::unique_ptr<ChatClient>(
        new ChatClient(std::move(settings), std::get<std::shared_ptr<kelvo_net::HttpClient>>(std::move(client))));
}

kelvo_net::Task<LLMResult> ChatClient::attempt(const std::string& url, const std::string& body) {
    kelvo_net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    // A present but empty key still sends "Bearer ".
    if (settings_.api_key) req.headers.push_back({"Authorization", "Bearer " + settings_.api_key->expose()});
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = body;
    // Every attempt builds a fresh request from the shared url and body. send receives a status
    // predicate that is false only for 429.
    kelvo_net::HttpResult result = co_await client_->send(std::move(req), [](unsigned status) { return status != 429; });
    // A transport failure of any kind becomes a network error.
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) co_return LLMError::network(err->text);
    auto& resp = std::get<kelvo_net::HttpResponse>(result);
    if (resp.status == 429) {
        // A missing or unparseable Retry-After still yields a rate-limited error, with no delay.
        const std::string* v = resp.header("retry-after");
        co_return LLMError::rate_limited(v ? parse_retry_after(*v) : std::nullopt);
    }
    // In the 2xx path, a failed body read is reported as a read error. A complete body that
    // read_reply rejects, or a body in any other state, is reported as a decoding error.
    if (resp.status >= 200 && resp.status <= 299) {
        if (resp.body_state == kelvo_net::BodyState::Failed)
            co_return LLMError::parse("decode: error reading response body");
        if (resp.body_state == kelvo_net::BodyState::Complete) {
            if (auto r = read_reply(resp.body)) co_return std::move(*r);
        }
        co_return LLMError::parse("decode: error decoding response body");
    }
    // The peer's text, without our key should it echo the request, and cut: it is the peer's to make as long as the
    // body limit allows. The bound is wide enough that a service's error object arrives whole (its code included).
    std::string text = resp.body_state == kelvo_net::BodyState::Complete ? utf8_lossy(resp.body) : std::string();
    // The key is masked only at kMinMaskedKeyBytes or more.
    if (settings_.api_key && settings_.api_key->expose().size() >= kMinMaskedKeyBytes)
        kelvo_core::text::mask_secret(text, settings_.api_key->expose());
    // For example: "status 503 Service Unavailable: " followed by the cut body text.
    co_return LLMError::backend("status " + status_line(resp.status) + ": " +
                                kelvo_core::text::cut_peer_text(text, kMaxErrorBodyBytes));
}

// The retry lambda captures url and body by reference. Both live in this coroutine's frame, which
// stays alive across the co_await, so every attempt sends identical bytes.
kelvo_net::Task<LLMResult> ChatClient::complete(const std::vector<Message>& messages,
                                                const std::vector<ToolDefinition>& tools) {
    // URL and body are built once; every attempt reuses them.
    const std::string url = settings_.base_url + "/chat/completions";
    const std::string body = request_body(settings_, messages, tools);
    co_return co_await with_backoff(settings_.retry, [&]() { return attempt(url, body); });
}

}  // namespace kelvo_llm::backends
