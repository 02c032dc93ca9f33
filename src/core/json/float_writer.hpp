// The JSON text writer for files this system writes (model indexes, tracker files, checkpoints): keys stay in the
// order of the ordered_json object, floats follow one rule, and two layouts exist, compact and pretty.
// Float rule: the shortest decimal text that reads back to the same double, always with a fraction or an exponent
// ("1.0", "0.25", "1e300", "1e-7", "1.5e16"); positional between 1e-5 and 1e16, exponent form outside; NaN and the
// infinities are written null. Strings: quote and backslash escaped, \b \f \n \r \t, other characters below U+0020
// as \u00xx (lower-case hex), everything else (non-ASCII, "/") written as it is.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace kelvo_core::json {

// Appends the float rule's text of `v` ("null" when it is not finite).
void append_float(std::string& out, double v);
std::string float_text(double v);
// Appends `s` as a JSON string literal, quotes included.
void append_string(std::string& out, std::string_view s);

// The order in which an object's members are written: the object's own, or ascending by key (byte order; a text
// that is hashed or compared whatever order its object was built in).
enum class KeyOrder { stored, sorted };
// How finite floats are written: by the float rule above, or in the debug form of core/text (the same digits and
// ".0", but the exponent form already below 1e-4: "1.5e-5"). NaN and the infinities are null either way.
enum class FloatRule { shortest, debug };

// No spaces, no line breaks: {"a":1,"b":[1.0,null]}.
std::string dump_compact(const nlohmann::ordered_json& value, KeyOrder order = KeyOrder::stored,
                         FloatRule floats = FloatRule::shortest);
void append_compact(std::string& out, const nlohmann::ordered_json& value, KeyOrder order = KeyOrder::stored,
                    FloatRule floats = FloatRule::shortest);
// Every element and member on its own line, two spaces per level, "key": value, "[]" and "{}" when empty,
// no line break after the last bracket.
std::string dump_pretty(const nlohmann::ordered_json& value);

}  // namespace kelvo_core::json
