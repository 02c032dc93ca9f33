/*
 * Carries out a reasoning call. reason opens a window holding the system prompt and the query,
 * then loops up to max_iterations, each turn sending the window's messages and all tool
 * definitions to the back end. take_reply ends the call on a back-end error, on a reply without
 * tool calls, or on a call to a tool outside allowed_tools. Otherwise execute_tool runs the first
 * call and take_observation appends the assistant call and the tool result to the window. memory_
 * outlives calls and receives the query, the final answer and each tool message.
 */
#include "llm/react_agent.hpp"

#include "core/log/log.hpp"

#include <algorithm>

namespace kelvo_llm::react_agent {

namespace {

// Used when no tool is registered, so the tool-list template is left out entirely.
constexpr const char* kPlainPrompt = "你是一个有用的助手。请直接回答用户的问题。";

// The template around the block of tool lines.
constexpr const char* kPromptHead =
    "你是一个交易辅助智能体。请通过 Thought \u2192 Action \u2192 Observation 的循环来回答问题。\n"
    "\n"
    "## 思考过程\n"
    "每次回答前，先进行 Thought 分析：\n"
    "1. 理解用户意图\n"
    "2. 确定是否需要工具调用\n"
    "3. 如果需要，选择合适的工具\n"
    "4. 执行工具并分析结果\n"
    "\n"
    "## 可用工具\n";
constexpr const char* kPromptTail =
    "\n"
    "\n"
    "## 规则\n"
    "1. 每次只调用一个工具\n"
    "2. 不要编造数据，使用工具获取真实数据\n"
    "3. 如果工具调用失败，尝试其他方法\n"
    "4. 最终答案必须基于工具返回的真实数据\n"
    "5. 不要执行任何未授权操作\n"
    "\n"
    "## 输出格式\n"
    "先输出 Thought（分析过程），然后输出 Answer（最终答案）。";

constexpr const char* kLogTarget = "kelvo_llm::react_agent";

Message message(Role role, std::string content) {
    Message m;
    m.role = role;
    m.content = std::move(content);
    return m;
}

}  // namespace

ReActAgent::ReActAgent(AgentConfig config, std::unique_ptr<LLMBackend> backend)
    : config_(std::move(config)), backend_(std::move(backend)) {}

// The name is read before the pointer is moved into the map, since the move leaves tool empty.
void ReActAgent::add_tool(std::unique_ptr<Tool> tool) {
    std::string name = tool->name();
    tools_.insert_or_assign(std::move(name), std::shared_ptr<Tool>(std::move(tool)));
}

// Tool lines follow map order, which is by registration name, but each line prints the tool's
// current name() and description. With tools a and b the result is the head, then "- a: …\n- b:
// …", then the tail.
std::string ReActAgent::build_system_prompt() const {
    if (tools_.empty()) return kPlainPrompt;
    std::string out = kPromptHead;
    bool first = true;
    for (const auto& [name, tool] : tools_) {
        if (!first) out += '\n';
        first = false;
        out += "- ";
        out += tool->name();
        out += ": ";
        out += tool->description();
    }
    out += kPromptTail;
    return out;
}

// The shared_ptr copy keeps the tool alive across the await even if add_tool replaces it
// meanwhile. An unknown name and a ToolError both become tool_failed.
kelvo_net::Task<ToolRunResult> ReActAgent::execute_tool(std::string name, std::string arguments) {
    auto it = tools_.find(name);
    if (it == tools_.end()) co_return AgentError::tool_failed("工具 '" + name + "' 不存在");
    std::shared_ptr<Tool> tool = it->second;
    ToolResult result = co_await tool->execute(arguments);
    if (auto* err = std::get_if<ToolError>(&result)) co_return AgentError::tool_failed(err->display());
    co_return std::get<std::string>(std::move(result));
}

// The parts of a reasoning call that do not wait live in plain functions, so the coroutine frame stays small
// (a large frame is a large allocation per call; see bench/agent_reason.py).
ReActAgent::Window ReActAgent::open_window(std::string query) {
    // Reserves room for the system and user messages plus one assistant/tool pair.
    Window w{context::ContextManager(config_.max_context_tokens, kCharsPerToken), {}, {}};
    w.context.reserve(4);
    w.context.add_message(message(Role::System, build_system_prompt()));
    w.context.add_message(message(Role::User, query));
    // The query also goes into memory_, but only the window's context is sent to the back end.
    memory_.add(message(Role::User, std::move(query)));
    return w;
}

void ReActAgent::log_iteration(uint64_t i) const {
    // The level is checked first so the message text is built only when debug logging is on. The
    // first iteration with max_iterations 10 logs "1/10".
    if (!kelvo_core::log::enabled(kelvo_core::log::Level::Debug)) return;
    kelvo_core::log::event(kelvo_core::log::Level::Debug, kLogTarget,
                           "ReAct 轮次 " + std::to_string(i + 1) + "/" + std::to_string(config_.max_iterations));
}

std::vector<ToolDefinition> ReActAgent::definitions() const {
    std::vector<ToolDefinition> out;
    out.reserve(tools_.size());
    for (const auto& [name, tool] : tools_) out.push_back(tool->definition());
    return out;
}

// Token usage is added before any branch, so the answering iteration counts too. An answer on the
// third turn (i = 2) reports 3 iterations.
std::optional<ReasonResult> ReActAgent::take_reply(Window& w, uint64_t i, LLMResult& result, ToolCall& call) {
    if (auto* err = std::get_if<LLMError>(&result)) return ReasonResult(AgentError::llm(err->display()));
    LLMResponse& response = std::get<LLMResponse>(result);
    w.totals.prompt_tokens += response.usage.prompt_tokens;
    w.totals.completion_tokens += response.usage.completion_tokens;
    w.totals.total_tokens += response.usage.total_tokens;
    w.thought = response.content ? std::move(*response.content) : std::string();

    if (!response.tool_calls || response.tool_calls->empty()) {
        w.trace.push_back(ReasoningStep{i, w.thought, std::nullopt, std::nullopt});
        memory_.add(message(Role::Assistant, w.thought));
        return ReasonResult(AgentResponse{std::move(w.thought), i + 1, std::move(w.trace), w.totals});
    }
    // Only the first call runs; the others of the same reply are never answered, so they are not kept either.
    call = std::move(response.tool_calls->front());
    // An empty allowed list permits every tool. The check runs before the tool does and before
    // anything of this reply enters the context.
    const auto& allowed = config_.allowed_tools;
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), call.function_name) == allowed.end())
        return ReasonResult(AgentError::permission_denied(call.function_name + " 不在允许的工具列表中"));
    return std::nullopt;
}

// A failed tool run ends the call. The trace receives copies of call and observation before they
// are moved into messages, and the assistant message copies call before its id is moved into the
// tool message.
std::optional<ReasonResult> ReActAgent::take_observation(Window& w, uint64_t i, ToolRunResult& run, ToolCall& call) {
    if (auto* err = std::get_if<AgentError>(&run)) return ReasonResult(std::move(*err));
    std::string& observation = std::get<std::string>(run);
    w.trace.push_back(ReasoningStep{i, w.thought, call, observation});
    // The assistant message carries only the call that ran: a chat service refuses a conversation in which a
    // tool call is left without its tool message.
    Message asked = message(Role::Assistant, std::move(w.thought));
    asked.tool_calls = std::vector<ToolCall>{call};
    w.context.add_message(std::move(asked));
    Message answered = message(Role::Tool, std::move(observation));
    answered.tool_call_id = std::move(call.id);
    memory_.add(answered);
    w.context.add_message(std::move(answered));
    return std::nullopt;
}

// Definitions are rebuilt each iteration from tools_. With max_iterations 0 the back end is never
// called and the result is the max_iterations error.
kelvo_net::Task<ReasonResult> ReActAgent::reason(std::string query) {
    Window w = open_window(std::move(query));
    for (uint64_t i = 0; i < config_.max_iterations; ++i) {
        log_iteration(i);
        LLMResult reply = co_await backend_->complete_with_tools(w.context.messages(), definitions());
        ToolCall call;
        if (auto done = take_reply(w, i, reply, call)) co_return std::move(*done);
        ToolRunResult run = co_await execute_tool(call.function_name, call.arguments);
        if (auto done = take_observation(w, i, run, call)) co_return std::move(*done);
    }
    co_return AgentError::max_iterations(config_.max_iterations);
}

}  // namespace kelvo_llm::react_agent
