// The chat back-end interface and its error. A back end is shared by concurrent completions and must be safe to
// use from several tasks at once; every failure is an `LLMError` value, never an exception.
#pragma once

#include "llm/types.hpp"
#include "net/task.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_llm {

// A tool offered to the model: its name, description and JSON Schema of the arguments.
struct ToolDefinition {
    std::string name;
    std::string description;
    nlohmann::ordered_json parameters;
};

class LLMError {
public:
    enum class Kind { Network, Auth, RateLimited, Parse, ContextOverflow, MockExhausted, Backend };

    static LLMError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static LLMError auth(std::string text) { return {Kind::Auth, std::move(text)}; }
    static LLMError rate_limited(std::optional<uint64_t> retry_after_secs) {
        LLMError e{Kind::RateLimited, {}};
        e.retry_after_ = retry_after_secs;
        return e;
    }
    static LLMError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
    static LLMError context_overflow(size_t needed, size_t window) {
        LLMError e{Kind::ContextOverflow, {}};
        e.needed_ = needed;
        e.window_ = window;
        return e;
    }
    static LLMError mock_exhausted() { return {Kind::MockExhausted, {}}; }
    static LLMError backend(std::string text) { return {Kind::Backend, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::optional<uint64_t> retry_after() const { return retry_after_; }
    // The user-visible text ("network error: {}", "rate limited (retry_after=Some(5)s)", ...).
    std::string display() const;

private:
    LLMError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
    std::optional<uint64_t> retry_after_;
    size_t needed_ = 0;
    size_t window_ = 0;
};

using LLMResult = std::variant<LLMResponse, LLMError>;

class LLMBackend {
public:
    virtual ~LLMBackend() = default;
    // The conversation is borrowed for the whole completion.
    virtual kelvo_net::Task<LLMResult> complete(const std::vector<Message>& messages) = 0;
    virtual kelvo_net::Task<LLMResult> complete_with_tools(const std::vector<Message>& messages,
                                                           const std::vector<ToolDefinition>& tools) = 0;
    virtual size_t context_window_size() const = 0;
};

}  // namespace kelvo_llm
