// JSON reading and writing of the language-model component, over nlohmann ordered_json.
// Every reader refuses nesting of 128 levels or more (the outermost value is level 1), so hostile input cannot
// exhaust the stack. `parse_strict` also marks keys that occur twice in one object, for readers that must refuse them.
// The writer is compact, lists object members in ascending byte order at every depth and writes floats in their
// shortest round-trip form (non-finite floats as null).
#pragma once

#include "llm/types.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_llm::json {

using Value = nlohmann::ordered_json;

inline constexpr size_t kMaxDepth = 128;

struct TextError {
    std::string message;  // "recursion limit exceeded", "syntax error", ...
    size_t line = 1;
    size_t column = 0;
    std::string display() const;  // "{} at line {} column {}"
};

// The whole text as one JSON value; trailing text other than white space is an error.
std::variant<Value, TextError> parse(std::string_view text);

// Same, without error details; a key repeated within one object is kept a second time under `duplicate_key(k)`.
std::optional<Value> parse_strict(std::string_view text);
std::string duplicate_key(std::string_view key);
// Whether `key` occurred more than once in `object` (read by parse_strict).
bool repeated(const Value& object, std::string_view key);

// Appends the JSON string form of `s` (quotes, escapes).
void write_string(std::string& out, std::string_view s);
// Appends the compact form of `v` with sorted keys.
void write(std::string& out, const Value& v);
// Appends a double in the writer's float form ("0.699999988079071", "1.0", "1e16"; null when not finite).
void write_double(std::string& out, double v);

// The reading form of a tool-call list: a JSON array whose elements are objects with the string members "id",
// "function_name" and "arguments" (other members ignored), or arrays of exactly three strings in that order.
// Anything else makes the whole list unreadable (nullopt).
std::optional<std::vector<ToolCall>> read_tool_calls(std::string_view text);

}  // namespace kelvo_llm::json
