// Member readers shared by the REST operations of both adapters. Each reads one member of a reply object and gives
// a default when the value is not an object, the member is missing, of another JSON kind or does not parse; none
// fails. Also the positions reader both adapters' position operations use.
#pragma once

#include "exchange/http.hpp"
#include "exchange/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_exchange::adapters {

// The member's value, or nullptr.
const Json* member(const Json& object, std::string_view key);
// A JSON string holding exact decimal text (plain form).
std::optional<Decimal> decimal_text(const Json* value);
Decimal decimal_member(const Json& object, std::string_view key);
// A decimal string, or a JSON number read from its shortest text (integers exactly).
std::optional<Decimal> decimal_or_number(const Json* value);
// Digits only after one optional "+" (and "-" for the signed form), within range.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<int64_t> parse_i64(std::string_view text);
// A JSON integer that fits 64 signed bits, or a string of one (optional sign, digits).
std::optional<int64_t> i64_member(const Json& object, std::string_view key);
// A non-negative count from exact decimal text, truncated toward zero ("10659.509" -> 10659); nullopt for text that
// is no decimal, negative or above 2^64 - 1.
std::optional<uint64_t> truncated_count(std::string_view text);
// A leverage (JSON unsigned integer or a string of digits), saturating at 255.
std::optional<uint8_t> leverage_value(const Json* value);
// A ratio: a JSON string of decimal text (optional "+", digits with an optional point, optional exponent), finite
// and not negative. Hexadecimal forms, "inf", "nan" and negative values are no ratio.
std::optional<double> ratio_text(const Json* value);

// Position rows of a REST reply (an array; anything else gives none) in input order, by the rules of the shared
// positions reader of the market-data parsers; rows without a symbol, a usable non-zero quantity or an entry price
// are skipped. Side: "posSide" long/short when given, else the quantity's sign.
std::vector<Position> read_position_rows(const Json& entries);

}  // namespace kelvo_exchange::adapters
