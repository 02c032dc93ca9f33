// The exact JSON text forms of the compliance component: compact output, strings escaped (quote, backslash and
// control characters only; other characters stay UTF-8), floats in their shortest round-trip digits (plain for
// 1e-5 <= |x| < 1e16 with ".0" on whole numbers, otherwise "1e16" / "1.5e-7"; NaN and infinities as null), UTC times
// as RFC 3339 with "Z", objects of a DOM value written with their keys in ascending byte order.
// The audit hash chain hashes these bytes, so they must never change. (Shared JSON writing belongs in the core; this
// writer is the compliance one until a shared writer with the same float rule exists.)
#pragma once

#include "core/time/utc.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo_compliance::json {

void append_string(std::string& out, std::string_view text);
// Shortest float text, or "null" for NaN and the infinities.
void append_float(std::string& out, double v);
std::string float_text(double v);
// RFC 3339 UTC text with "Z": seconds always, fraction of 3, 6 or 9 digits only when not zero.
void append_time(std::string& out, kelvo_core::UtcTime t);
std::string time_text(kelvo_core::UtcTime t);
// A DOM value, compact, object keys sorted ascending (byte order), numbers by the rules above.
void append_value(std::string& out, const nlohmann::ordered_json& v);

// The UTC calendar date of an instant.
struct Date {
    int64_t year;
    unsigned month;
    unsigned day;
};
Date date_of(kelvo_core::UtcTime t);
// "%Y-%m-%d".
std::string date_text(const Date& d);
// Midnight UTC of a date.
kelvo_core::UtcTime midnight(const Date& d);

}  // namespace kelvo_compliance::json
