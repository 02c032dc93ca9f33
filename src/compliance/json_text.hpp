// The exact JSON text forms of the compliance component: compact output, strings and floats by the shared writer's
// rules (core/json/float_writer.hpp: shortest round-trip digits, plain for 1e-5 <= |x| < 1e16 with ".0" on whole
// numbers, otherwise "1e16" / "1.5e-7"; NaN and infinities as null), UTC times as RFC 3339 with "Z", objects of a DOM
// value written with their keys in ascending byte order.
// The audit hash chain hashes these bytes, so they must never change.
#pragma once

#include "core/json/float_writer.hpp"
#include "core/time/utc.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo_compliance::json {

using kelvo_core::json::append_float;   // shortest float text, or "null" for NaN and the infinities
using kelvo_core::json::append_string;
using kelvo_core::json::float_text;
// RFC 3339 UTC text with "Z": seconds always, fraction of 3, 6 or 9 digits only when not zero.
void append_time(std::string& out, kelvo_core::UtcDateTime t);
std::string time_text(kelvo_core::UtcDateTime t);
// A DOM value, compact, object keys sorted ascending (byte order), numbers by the rules above.
inline void append_value(std::string& out, const nlohmann::ordered_json& v) {
    kelvo_core::json::append_compact(out, v, kelvo_core::json::KeyOrder::sorted);
}

// Members after the first one of an object written by hand: ',"key":' then the value. `k` needs no escape.
inline void append_key(std::string& out, const char* k) {
    out.push_back(',');
    out.push_back('"');
    out += k;
    out += "\":";
}
inline void append_float_member(std::string& out, const char* k, double v) {
    append_key(out, k);
    append_float(out, v);
}
inline void append_count_member(std::string& out, const char* k, uint32_t v) {
    append_key(out, k);
    out += std::to_string(v);
}

// The UTC calendar date of an instant.
struct Date {
    int64_t year;
    unsigned month;
    unsigned day;
};
Date date_of(kelvo_core::UtcDateTime t);
// "%Y-%m-%d".
std::string date_text(const Date& d);
// Midnight UTC of a date.
kelvo_core::UtcDateTime midnight(const Date& d);

}  // namespace kelvo_compliance::json
