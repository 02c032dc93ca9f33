// The chat-completions exchange shared by the OpenAI-compatible and the Ollama back ends: request body, one attempt
// (status mapping, Retry-After, strict reply reading) and the retry loop. The two back ends differ only in their
// configuration and in whether a bearer token is sent.
#pragma once

#include "llm/backend.hpp"
#include "llm/backends/retry.hpp"
#include "net/http.hpp"
#include "net/secret.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo_llm::backends {

struct ChatSettings {
    std::string base_url;
    std::optional<kelvo_net::Secret> api_key;  // sent as "Bearer {}" when present (also when empty)
    std::string model;
    std::chrono::seconds timeout{60};
    RetrySettings retry;
    uint32_t max_tokens = 1024;
    float temperature = 0.7f;
};

// The request body: compact JSON, keys in ascending byte order at every depth.
std::string request_body(const ChatSettings& s, const std::vector<Message>& messages,
                         const std::vector<ToolDefinition>& tools);

// A reply body is read up to the HTTP client's bound (64 MiB); as JSON it may hold at most kMaxReplyValues values (a
// real completion holds far fewer; the bound keeps a padded reply from costing more than its body in memory).
inline constexpr size_t kMaxReplyValues = 200'000;

// A service's error body enters the error text up to this many bytes (cut on a character boundary, then marked).
inline constexpr size_t kMaxErrorBodyBytes = 64 * 1024;

// A key echoed in an error body is masked only from this length on: a shorter one is no secret worth garbling the
// service's words for (the key "k" would turn "tokens" into "to***ens").
inline constexpr size_t kMinMaskedKeyBytes = 8;

// The reply body read strictly; nullopt when it is not a valid chat-completion reply (or exceeds kMaxReplyValues).
std::optional<LLMResponse> read_reply(std::string_view body);

// A Retry-After value: visible ASCII or tab, an optional "+", then decimal digits that fit 64 bits.
std::optional<uint64_t> parse_retry_after(std::string_view value);

// "500 Internal Server Error"; "<unknown status code>" in place of the phrase for a code without one.
std::string status_line(unsigned status);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

class ChatClient {
public:
    // Builds the HTTP client; on failure the text says why.
    static std::variant<std::unique_ptr<ChatClient>, std::string> create(ChatSettings settings);

    kelvo_net::Task<LLMResult> complete(const std::vector<Message>& messages, const std::vector<ToolDefinition>& tools);
    const ChatSettings& settings() const { return settings_; }

private:
    ChatClient(ChatSettings s, std::shared_ptr<kelvo_net::HttpClient> c) : settings_(std::move(s)), client_(std::move(c)) {}
    kelvo_net::Task<LLMResult> attempt(const std::string& url, const std::string& body);

    ChatSettings settings_;
    std::shared_ptr<kelvo_net::HttpClient> client_;
};

}  // namespace kelvo_llm::backends
