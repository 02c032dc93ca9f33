// Records the agent harness and the agent swarm exchange: the state of a task (`TaskContext`) and an action an agent
// proposes (`AgentIntent`). Python hands both to the harness as JSON text; the readers below never fail: input that
// is not JSON (including nesting deeper than 127 levels), not an object, or has a field of the wrong type yields that
// field's default.
// The JSON DOM (nlohmann) stays out of this header: free-form values are held through `JsonValue` (core/json).
#pragma once

#include "core/json/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_harness {

using kelvo_core::json::JsonValue;

struct TaskContext {
    std::string task_description;
    std::string current_agent;
    uint32_t step = 0;
    uint64_t tokens_used = 0;
    int64_t started_at = 0;  // Unix seconds
    JsonValue metadata;

    static TaskContext from_json(const nlohmann::ordered_json& v);
    static TaskContext from_json_text(std::string_view text);
};

struct AgentIntent {
    std::string action;
    std::optional<std::string> tool;
    JsonValue params;
    double confidence = 0.5;
    std::string reasoning;
    uint64_t estimated_tokens = 0;

    static AgentIntent from_json(const nlohmann::ordered_json& v);
    static AgentIntent from_json_text(std::string_view text);
};

}  // namespace kelvo_harness
