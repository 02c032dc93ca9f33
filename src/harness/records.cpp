#include "harness/records.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace kelvo_harness {

using Json = nlohmann::ordered_json;

namespace {

// The lenient reading: anything that is not JSON (a byte-order mark and nesting beyond the limit included) is null.
Json parse_lenient(std::string_view text) { return JsonValue::parse_or_null(text).get(); }

const Json* field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string text_or_empty(const Json& obj, const char* key) {
    const Json* f = field(obj, key);
    return f && f->is_string() ? f->get<std::string>() : std::string();
}

// A non-negative JSON integer; anything else (negative, fractional, too large, not a number) is absent.
std::optional<uint64_t> non_negative_integer(const Json& obj, const char* key) {
    const Json* f = field(obj, key);
    if (!f) return std::nullopt;
    if (f->is_number_unsigned()) return f->get<uint64_t>();
    if (f->is_number_integer()) {
        int64_t i = f->get<int64_t>();
        if (i >= 0) return static_cast<uint64_t>(i);
    }
    return std::nullopt;
}

JsonValue any_or_null(const Json& obj, const char* key) {
    const Json* f = field(obj, key);
    return f ? JsonValue(*f) : JsonValue();
}

}  // namespace

TaskContext TaskContext::from_json(const Json& v) {
    TaskContext c;
    if (!v.is_object()) return c;
    c.task_description = text_or_empty(v, "task_description");
    c.current_agent = text_or_empty(v, "current_agent");
    // Saturates: a step beyond 32 bits must not wrap below the step limit.
    c.step = static_cast<uint32_t>(std::min<uint64_t>(non_negative_integer(v, "step").value_or(0), UINT32_MAX));
    c.tokens_used = non_negative_integer(v, "tokens_used").value_or(0);
    // Unix seconds: a value beyond the signed range would turn negative, so it counts as absent.
    uint64_t started = non_negative_integer(v, "started_at").value_or(0);
    c.started_at = started <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(started) : 0;
    c.metadata = any_or_null(v, "metadata");
    return c;
}

TaskContext TaskContext::from_json_text(std::string_view text) { return from_json(parse_lenient(text)); }

AgentIntent AgentIntent::from_json(const Json& v) {
    AgentIntent a;
    if (!v.is_object()) return a;
    a.action = text_or_empty(v, "action");
    if (const Json* t = field(v, "tool"); t && t->is_string()) a.tool = t->get<std::string>();
    a.params = any_or_null(v, "params");
    if (const Json* c = field(v, "confidence"); c && c->is_number()) a.confidence = c->get<double>();
    a.reasoning = text_or_empty(v, "reasoning");
    a.estimated_tokens = non_negative_integer(v, "estimated_tokens").value_or(0);
    return a;
}

AgentIntent AgentIntent::from_json_text(std::string_view text) { return from_json(parse_lenient(text)); }

}  // namespace kelvo_harness
