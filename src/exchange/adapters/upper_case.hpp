// The full Unicode upper-case mapping of a text (Binance order symbols are sent upper-cased this way).
#pragma once

#include <string>
#include <string_view>

namespace kelvo_exchange::adapters {

// Each character replaced by its upper case under the default, locale-free full mapping of Unicode 15.1 (the
// unconditional entries of SpecialCasing included: "straße" -> "STRASSE", "ﬁ" -> "FI"); characters without one, and
// bytes that are not UTF-8, stay as they are.
std::string unicode_upper(std::string_view utf8);

}  // namespace kelvo_exchange::adapters
