// The reasoning agent's settings and its error. Every failure of a reasoning call is one `AgentError`, whose display
// text is what a Python caller receives in its RuntimeError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo_llm::agent {

struct AgentConfig {
    uint64_t max_iterations = 10;
    float temperature = 0.1f;           // held only: the loop does not pass it to the back end
    uint64_t max_context_tokens = 8192; // the budget of each call's context window
    bool enable_reflection = true;      // held only
    std::vector<std::string> allowed_tools;  // empty: every registered tool may run
};

// Displays: "LLM 调用失败: {}", "工具执行失败: {}", "超过最大推理轮次 ({})", "权限拒绝: {}".
class AgentError {
public:
    enum class Kind { Llm, ToolFailed, MaxIterations, PermissionDenied };

    static AgentError llm(std::string text) { return AgentError(Kind::Llm, std::move(text), 0); }
    static AgentError tool_failed(std::string text) { return AgentError(Kind::ToolFailed, std::move(text), 0); }
    static AgentError max_iterations(uint64_t count) { return AgentError(Kind::MaxIterations, {}, count); }
    static AgentError permission_denied(std::string text) {
        return AgentError(Kind::PermissionDenied, std::move(text), 0);
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    uint64_t count() const { return count_; }
    std::string display() const {
        switch (kind_) {
            case Kind::Llm: return "LLM 调用失败: " + text_;
            case Kind::ToolFailed: return "工具执行失败: " + text_;
            case Kind::MaxIterations: return "超过最大推理轮次 (" + std::to_string(count_) + ")";
            case Kind::PermissionDenied: return "权限拒绝: " + text_;
        }
        return text_;
    }

private:
    AgentError(Kind k, std::string text, uint64_t count) : kind_(k), text_(std::move(text)), count_(count) {}
    Kind kind_;
    std::string text_;
    uint64_t count_;
};

}  // namespace kelvo_llm::agent
