/*
 * Converts roles and finish reasons between their enums and text; the parsers fall back to User or
 * Stop for any unmatched text, and each switch has a trailing return for values outside the listed
 * enumerators.
 */
#include "llm/types.hpp"

namespace kelvo_llm {

std::string_view role_text(Role r) {
    switch (r) {
        case Role::System: return "system";
        case Role::User: return "user";
        case Role::Assistant: return "assistant";
        case Role::Tool: return "tool";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer; it
    // is named as the user role.
    return "user";
}

Role role_from_text(std::string_view text) {
    if (text == "system") return Role::System;
    if (text == "assistant") return Role::Assistant;
    if (text == "tool") return Role::Tool;
    return Role::User;
}

FinishReason finish_reason_from_service(std::string_view text) {
    if (text == "length") return FinishReason::Length;
    if (text == "tool_calls") return FinishReason::ToolCalls;
    if (text == "content_filter") return FinishReason::ContentFilter;
    return FinishReason::Stop;
}

std::string_view finish_reason_name(FinishReason r) {
    switch (r) {
        case FinishReason::Stop: return "Stop";
        case FinishReason::Length: return "Length";
        case FinishReason::ToolCalls: return "ToolCalls";
        case FinishReason::ContentFilter: return "ContentFilter";
    }
    // Reached only for a value outside the four enumerators; it is named as Stop.
    return "Stop";
}

}  // namespace kelvo_llm
