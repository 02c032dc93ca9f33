/*
 * Reads typed values out of JSON reply objects without throwing: each reader gives nullopt or a
 * default when the value is not an object, the member is absent, of the wrong JSON kind, or does
 * not parse. `member` is the lookup the member readers go through. Decimal readers rely on the
 * core decimal parser, while parse_u64, parse_i64 and ratio_text check the text by hand before
 * converting it. read_position_rows combines these readers to turn an array of rows into Position
 * values, accepting either of two member names per field.
 */
#include "exchange/adapters/readers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kelvo_exchange::adapters {

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<Decimal> decimal_text(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    kelvo_core::DecimalParse p = kelvo_core::parse_decimal_plain(value->get_ref<const std::string&>());
    return p.value;
}

Decimal decimal_member(const Json& object, std::string_view key) {
    return decimal_text(member(object, key)).value_or(Decimal());
}

std::optional<Decimal> decimal_or_number(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return decimal_text(value);
    // Integers are parsed from their dumped digits, so they never pass through a double and stay
    // exact.
    if (value->is_number_integer()) return kelvo_core::parse_decimal_plain(value->dump()).value;
    if (value->is_number_float()) {
        double d = value->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // Uses parse_decimal rather than the plain form, because nlohmann can dump a float in
        // exponent notation such as "1e-07".
        return kelvo_core::parse_decimal(value->dump()).value;  // the shortest text that reads back as d
    }
    return std::nullopt;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = (unsigned)(c - '0');
        // The overflow test runs before the multiply. For example, v = 1844674407370955161 with d
        // = 6 exceeds (2^64 - 1 - 6) / 10 = 1844674407370955160 and is rejected, while d = 5 still
        // gives 2^64 - 1.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<int64_t> parse_i64(std::string_view text) {
    bool neg = !text.empty() && text.front() == '-';
    if (neg) text.remove_prefix(1);
    else if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // After one sign has been stripped, a second "+" is rejected here, because parse_u64 would
    // otherwise accept "-+5".
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::optional<uint64_t> m = parse_u64(text);
    if (!m) return std::nullopt;
    // The limit is 2^63 - 1 for positive values and 2^63 for negative ones. "-9223372036854775808"
    // therefore parses, since 0 - m in unsigned arithmetic, cast to int64_t, gives the minimum
    // value.
    uint64_t limit = (uint64_t)std::numeric_limits<int64_t>::max() + (neg ? 1 : 0);
    if (*m > limit) return std::nullopt;
    return neg ? (int64_t)(0 - *m) : (int64_t)*m;
}

std::optional<int64_t> i64_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        uint64_t u = v->get<uint64_t>();
        if (u > (uint64_t)std::numeric_limits<int64_t>::max()) return std::nullopt;
        return (int64_t)u;
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_string()) return parse_i64(v->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<uint64_t> truncated_count(std::string_view text) {
    kelvo_core::DecimalParse p = kelvo_core::parse_decimal_plain(text);
    if (!p.value || p.value->negative()) return std::nullopt;
    // Dividing the mantissa by 10 once per scale digit truncates toward zero: "10659.509" has
    // mantissa 10659509 and scale 3, which gives 10659.
    unsigned __int128 m = p.value->mantissa();
    for (uint32_t i = 0; i < p.value->scale(); ++i) m /= 10;
    if (m > std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return (uint64_t)m;
}

std::optional<uint8_t> leverage_value(const Json* value) {
    if (!value) return std::nullopt;
    std::optional<uint64_t> v;
    // Accepts unsigned integers, non-negative signed integers and digit strings. Negative
    // integers, floats and other kinds give nullopt.
    if (value->is_number_unsigned()) v = value->get<uint64_t>();
    else if (value->is_number_integer() && value->get<int64_t>() >= 0) v = (uint64_t)value->get<int64_t>();
    else if (value->is_string()) v = parse_u64(value->get_ref<const std::string&>());
    if (!v) return std::nullopt;
    // Saturates instead of wrapping: 300 gives 255, not 44.
    return (uint8_t)(*v > 255 ? 255 : *v);
}

std::optional<double> ratio_text(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    std::string_view s = value->get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // The grammar is checked by hand because from_chars also accepts "inf", "nan" and a leading
    // "-", and rejects the leading "+" that was stripped above.
    size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
    }
    // A lone "." or an empty string has no digits and is rejected.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    // A number too large for a double, such as "1e999", is rejected through the error code or the
    // finiteness test.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::vector<Position> read_position_rows(const Json& entries) {
    std::vector<Position> out;
    if (!entries.is_array()) return out;
    // Prefers the first name (OKX style) and falls back to the second. A first value that is
    // present but not a string also falls through to the second.
    auto text = [](const Json& e, const char* a, const char* b) -> const Json* {
        const Json* v = member(e, a);
        if (v && v->is_string()) return v;
        v = member(e, b);
        return v && v->is_string() ? v : nullptr;
    };
    for (const Json& e : entries) {
        const Json* sym = text(e, "instId", "symbol");
        if (!sym) continue;
        std::optional<Decimal> qty = decimal_text(text(e, "pos", "positionAmt"));
        // A zero quantity means no open position, so the row is skipped.
        if (!qty || qty->is_zero()) continue;
        std::optional<Decimal> entry = decimal_text(text(e, "avgPx", "entryPrice"));
        if (!entry) continue;
        Position p;
        p.symbol = Symbol(sym->get<std::string>());
        const Json* ps = member(e, "posSide");
        // posSide overrides the sign. Any other posSide value, or none, uses the sign: "-0.5"
        // gives Sell with quantity 0.5.
        if (ps && ps->is_string() && *ps == "long") p.side = Side::Buy;
        else if (ps && ps->is_string() && *ps == "short") p.side = Side::Sell;
        else p.side = qty->negative() ? Side::Sell : Side::Buy;
        p.quantity = qty->abs();
        p.avg_entry_price = *entry;
        // A missing or unparsable unrealized PnL becomes zero instead of dropping the row.
        p.unrealized_pnl = decimal_text(text(e, "upl", "unRealizedProfit")).value_or(Decimal());
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace kelvo_exchange::adapters
