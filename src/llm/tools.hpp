// The tool interface: what an agent (the reasoning agent, the swarm's execution agent) or a Python caller can call.
// A tool takes the JSON text of its arguments exactly as the model wrote it and completes on the caller's runtime
// with the JSON text of its result or a `ToolError`. The trading tools implement it; so does the wrapper of a
// Python tool object.
#pragma once

#include "llm/backend.hpp"
#include "net/task.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace kelvo_llm {

namespace tools {

// The failure of a tool's execute. Displays: "参数解析失败: {}", "工具执行失败: {}", "权限不足: {} 不允许执行 {}"
// (agent, then tool).
class ToolError {
public:
    enum class Kind { InvalidArguments, ExecutionFailed, PermissionDenied };

    static ToolError invalid_arguments(std::string text) { return ToolError(Kind::InvalidArguments, std::move(text), {}); }
    static ToolError execution_failed(std::string text) { return ToolError(Kind::ExecutionFailed, std::move(text), {}); }
    static ToolError permission_denied(std::string agent, std::string tool) {
        return ToolError(Kind::PermissionDenied, std::move(agent), std::move(tool));
    }

    Kind kind() const { return kind_; }
    // InvalidArguments / ExecutionFailed: the message; PermissionDenied: the agent.
    const std::string& text() const { return text_; }
    // PermissionDenied: the tool.
    const std::string& tool() const { return tool_; }
    std::string display() const {
        switch (kind_) {
            case Kind::InvalidArguments: return "参数解析失败: " + text_;
            case Kind::ExecutionFailed: return "工具执行失败: " + text_;
            case Kind::PermissionDenied: return "权限不足: " + text_ + " 不允许执行 " + tool_;
        }
        return text_;
    }

private:
    ToolError(Kind k, std::string text, std::string tool) : kind_(k), text_(std::move(text)), tool_(std::move(tool)) {}
    Kind kind_;
    std::string text_;
    std::string tool_;
};

}  // namespace tools

using ToolError = tools::ToolError;
// The result text of a tool, or its failure.
using ToolResult = std::variant<std::string, ToolError>;

class Tool {
public:
    virtual ~Tool() = default;
    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    virtual nlohmann::ordered_json parameters_schema() const = 0;
    // `arguments` is borrowed until the task completes.
    virtual kelvo_net::Task<ToolResult> execute(std::string_view arguments) = 0;
    // The tool's description record for a chat request.
    virtual ToolDefinition definition() const { return ToolDefinition{name(), description(), parameters_schema()}; }
};

}  // namespace kelvo_llm
