// The reasoning-and-acting agent: each iteration sends the context window and the tool definitions to the back end;
// a reply without tool calls is the answer, a reply with tool calls runs the first one and feeds its result back.
// A reasoning call needs the agent exclusively (it records into the memory) and starts from the system prompt and
// the query alone. Back-end completions and tool runs are awaited in place, one at a time.
#pragma once

#include "llm/agent.hpp"
#include "llm/backend.hpp"
#include "llm/context.hpp"
#include "llm/tools.hpp"
#include "net/task.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_llm::react_agent {

using agent::AgentConfig;
using agent::AgentError;

struct ReasoningStep {
    uint64_t step = 0;
    std::string thought;                     // the model's content; empty when it sent none
    std::optional<ToolCall> action;          // the call that ran; absent in the answering step
    std::optional<std::string> observation;  // the tool's result; absent in the answering step
};

struct AgentResponse {
    std::string answer;
    uint64_t iterations = 0;  // counting the answering iteration
    std::vector<ReasoningStep> reasoning_trace;
    TokenUsage token_usage;   // each field summed over the iterations
};

using ReasonResult = std::variant<AgentResponse, AgentError>;
using ToolRunResult = std::variant<std::string, AgentError>;

inline constexpr uint64_t kMemoryMessages = 1000;
inline constexpr double kCharsPerToken = 2.5;

class ReActAgent {
public:
    ReActAgent(AgentConfig config, std::unique_ptr<LLMBackend> backend);

    // Registers under the tool's current name, replacing (and releasing) a tool of the same name.
    void add_tool(std::unique_ptr<Tool> tool);
    std::string build_system_prompt() const;
    kelvo_net::Task<ReasonResult> reason(std::string query);
    kelvo_net::Task<ToolRunResult> execute_tool(std::string name, std::string arguments);

    const AgentConfig& config() const { return config_; }
    LLMBackend& backend() const { return *backend_; }
    // Name order: the order of the prompt lines and of the definitions sent to the back end.
    const std::map<std::string, std::shared_ptr<Tool>>& tools() const { return tools_; }
    const context::ConversationMemory& memory() const { return memory_; }

private:
    // The state of one reasoning call.
    struct Window {
        context::ContextManager context;
        std::vector<ReasoningStep> trace;
        TokenUsage totals;
        std::string thought;
    };
    Window open_window(std::string query);
    void log_iteration(uint64_t i) const;
    std::vector<ToolDefinition> definitions() const;
    // Reads one reply: a result that ends the call, or nothing with `call` set to the tool call to run.
    std::optional<ReasonResult> take_reply(Window& w, uint64_t i, LLMResult& reply, ToolCall& call);
    // Reads one tool run: an error that ends the call, or nothing once the step is recorded.
    std::optional<ReasonResult> take_observation(Window& w, uint64_t i, ToolRunResult& run, ToolCall& call);

    AgentConfig config_;
    std::unique_ptr<LLMBackend> backend_;
    std::map<std::string, std::shared_ptr<Tool>> tools_;
    context::ConversationMemory memory_{kMemoryMessages};
};

}  // namespace kelvo_llm::react_agent
