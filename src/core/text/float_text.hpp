// The text forms of 64-bit floats used by every message, log field and repr of the system.
// display: shortest round-trip digits, never an exponent, whole numbers without a point ("100", "0.0000001").
// debug:   shortest digits, whole numbers keep ".0", exponent form when |x| >= 1e16 or 0 < |x| < 1e-4 ("1e16", "1.5e-5").
// fixed:   exactly `decimals` decimals (the "{:.N}" form). Non-finite values print "NaN", "inf", "-inf" in every form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo_core::text {

std::string display(double v);
std::string debug(double v);
std::string fixed(double v, int decimals);

// "Some({debug})" or "None".
std::string debug_optional(std::optional<double> v);
// The text in double quotes with escapes for quote, backslash and control characters.
std::string debug_quoted(std::string_view s);
// "true" / "false".
inline const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace kelvo_core::text
