// Reading a ComplianceConfig from its TOML file: seven required top-level keys, other keys ignored.
// Failures come back as the reader's diagnostic: "TOML parse error at line {}, column {}", the offending line with a
// caret, then the reason ("missing field `x`", "invalid type: {}, expected {}", or the document's own error).
#pragma once

#include "compliance/types.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace kelvo_compliance {

std::variant<ComplianceConfig, std::string> parse_config_toml(std::string_view text);

// Whether `account_id` can name the default storage directory "data/compliance/{account_id}" without leaving it:
// not empty, not "." or "..", no "/", "\" or NUL.
bool is_safe_directory_name(std::string_view account_id);

}  // namespace kelvo_compliance
