// The chat message model shared by every back end, the agent and the Python classes: roles, messages, the tool
// calls a model asks for, and the completed response with its token usage and finish reason. Plain owned values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_llm {

enum class Role { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool": the text used in chat requests.
std::string_view role_text(Role r);
// Exact match of "system", "assistant" or "tool"; every other text (other capitals, unknown words, "") is User.
Role role_from_text(std::string_view text);

struct ToolCall {
    std::string id;
    std::string function_name;
    std::string arguments;  // JSON text exactly as the model wrote it; parsed only by the tool that runs
};

struct Message {
    Role role = Role::User;
    std::string content;
    std::optional<std::string> tool_call_id;
    std::optional<std::vector<ToolCall>> tool_calls;
};

struct TokenUsage {
    uint64_t prompt_tokens = 0;
    uint64_t completion_tokens = 0;
    uint64_t total_tokens = 0;
};

enum class FinishReason { Stop, Length, ToolCalls, ContentFilter };

// The service's text, matched exactly ("stop", "length", "tool_calls", "content_filter"); anything else is Stop.
FinishReason finish_reason_from_service(std::string_view text);
// The display name: "Stop", "Length", "ToolCalls", "ContentFilter".
std::string_view finish_reason_name(FinishReason r);

struct LLMResponse {
    std::optional<std::string> content;
    std::optional<std::vector<ToolCall>> tool_calls;
    TokenUsage usage;
    FinishReason finish_reason = FinishReason::Stop;
};

}  // namespace kelvo_llm
