#include "core/harness_types.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace kelvo_core::harness_types {

using Json = nlohmann::ordered_json;

JsonValue::JsonValue() : v_(std::make_unique<Json>()) {}
JsonValue::JsonValue(const Json& v) : v_(std::make_unique<Json>(v)) {}
JsonValue::JsonValue(const JsonValue& o) : v_(std::make_unique<Json>(o.get())) {}
JsonValue::JsonValue(JsonValue&& o) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& o) {
    if (this != &o) v_ = std::make_unique<Json>(o.get());
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

const Json& JsonValue::get() const {
    // A moved-from value reads as null.
    static const Json null_value;
    return v_ ? *v_ : null_value;
}
bool JsonValue::is_null() const { return get().is_null(); }
std::string JsonValue::dump() const { return get().dump(); }

namespace {

// Arrays and objects nested deeper than this make the text unreadable, like malformed JSON: copying, comparing or
// printing a value recurses once per level, so unbounded nesting from a caller could exhaust the stack.
constexpr int kMaxNesting = 127;

Json parse_lenient(std::string_view text) {
    // A leading byte-order mark is not part of JSON text (the parser would skip it).
    if (text.starts_with("\xEF\xBB\xBF")) return Json();
    bool too_deep = false;
    Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxNesting) {  // depth counts the containers already open
            too_deep = true;
            return false;  // drop it; the parse goes on without building it
        }
        return true;
    };
    Json v = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    return v.is_discarded() || too_deep ? Json() : v;
}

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

JsonValue JsonValue::parse_or_null(std::string_view text) { return JsonValue(parse_lenient(text)); }

TaskContext TaskContext::from_json(const Json& v) {
    TaskContext c;
    if (!v.is_object()) return c;
    c.task_description = text_or_empty(v, "task_description");
    c.current_agent = text_or_empty(v, "current_agent");
    c.step = static_cast<uint32_t>(non_negative_integer(v, "step").value_or(0));  // low 32 bits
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

}  // namespace kelvo_core::harness_types
