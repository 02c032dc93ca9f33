/*
 * Turns the text of a compliance TOML file into a ComplianceConfig, or into one diagnostic string.
 * parse_config_toml skips a UTF-8 byte order mark, runs the shared nesting check and then parses
 * with toml++. Each of the seven known top-level keys that is present goes to read_field in the
 * order the keys appear in the text, so the first bad value in the file is the one reported. Type
 * and range failures carry the node they concern, and diagnostic formats them with that node's
 * source region. A missing key is reported afterwards, with no position, in kFields order.
 */
#include "compliance/config.hpp"

#include "core/files/confined.hpp"
#include "compliance/json_text.hpp"
#include "core/text/float_text.hpp"
#include "core/toml/toml.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <sstream>

namespace kelvo_compliance {

namespace files = kelvo_core::files;

namespace {

// A name's position here is the index read_field switches on: 0 and 1 are strings, 2 to 4 are
// floats, 5 is the retention count and any other index is the regulators list. It is also the
// order in which missing keys are reported.
constexpr std::array<const char*, 7> kFields = {
    "account_id",           "base_currency", "large_trade_threshold", "position_limit", "max_portfolio_concentration",
    "data_retention_years", "regulators",
};

// The diagnostic of the shared TOML layer for a failure at `where`.
std::string diagnostic(std::string_view text, const toml::source_region& where, std::string_view reason) {
    return kelvo_core::toml::region_diagnostic(text, where.begin.line, where.begin.column, where.end.line,
                                               where.end.column, reason);
}

// How a value is named in "invalid type: {}, expected {}".
std::string unexpected(const toml::node& n) {
    // The wording fits the "invalid type: {}, expected {}" messages: a string is shown
    // JSON-quoted, numbers and booleans in backticks (the integer 7 as "integer `7`"), and arrays
    // and tables by kind only.
    if (auto s = n.as_string()) {
        std::string q;
        json::append_string(q, s->get());
        return "string " + q;
    }
    if (auto i = n.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
    if (auto f = n.as_floating_point()) return "floating point `" + kelvo_core::text::debug(f->get()) + "`";
    if (auto b = n.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
    if (n.is_array()) return "sequence";
    if (n.is_table()) return "map";
    // Dates, times and date-times are the only node kinds left after the checks above.
    return "datetime";
}

// A failure found by read_field: the node whose source region places the caret, and the reason
// text. When one element of an array is wrong, the node is that element rather than the array.
struct Fail {
    const toml::node* at;
    std::string reason;
};

std::optional<Fail> read_field(ComplianceConfig& c, int index, const toml::node& n) {
    auto text = [&](std::string& out) -> std::optional<Fail> {
        if (auto s = n.as_string()) {
            out = s->get();
            return std::nullopt;
        }
        return Fail{&n, "invalid type: " + unexpected(n) + ", expected a string"};
    };
    // Integers are accepted where a float is expected, so position_limit = 1000000 reads as
    // 1000000.0.
    auto real = [&](double& out) -> std::optional<Fail> {
        if (auto f = n.as_floating_point()) {
            out = f->get();
            return std::nullopt;
        }
        if (auto i = n.as_integer()) {
            out = (double)i->get();
            return std::nullopt;
        }
        return Fail{&n, "invalid type: " + unexpected(n) + ", expected f64"};
    };
    switch (index) {
        case 0: return text(c.account_id);
        case 1: return text(c.base_currency);
        case 2: return real(c.large_trade_threshold);
        case 3: return real(c.position_limit);
        case 4: return real(c.max_portfolio_concentration);
        // Only an integer in 0..4294967295 fits. -1 gives "invalid value: integer `-1`, expected
        // u32", and 7.0 is refused as a floating point even though it is whole.
        case 5: {
            auto i = n.as_integer();
            if (!i) return Fail{&n, "invalid type: " + unexpected(n) + ", expected u32"};
            int64_t v = i->get();
            if (v < 0 || v > (int64_t)std::numeric_limits<uint32_t>::max())
                return Fail{&n, "invalid value: integer `" + std::to_string(v) + "`, expected u32"};
            c.data_retention_years = (uint32_t)v;
            return std::nullopt;
        }
        default: {
            auto a = n.as_array();
            if (!a) return Fail{&n, "invalid type: " + unexpected(n) + ", expected a sequence"};
            // The list is rebuilt from the array, and reading stops at the first element that is
            // not a string.
            c.regulators.clear();
            for (const toml::node& item : *a) {
                auto s = item.as_string();
                if (!s) return Fail{&item, "invalid type: " + unexpected(item) + ", expected a string"};
                c.regulators.push_back(s->get());
            }
            return std::nullopt;
        }
    }
}

}  // namespace

std::variant<ComplianceConfig, std::string> parse_config_toml(std::string_view text) {
    // A leading UTF-8 byte order mark is dropped before the nesting check and the parse, and
    // before any diagnostic positions are counted.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (auto e = kelvo_core::toml::check_nesting(text)) return std::move(*e);
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return diagnostic(text, e.source(), e.description());
    }
    // The seven keys in document order (the table itself is sorted by key).
    struct Found {
        int index;
        const toml::node* node;
    };
    std::vector<Found> found;
    for (int i = 0; i < (int)kFields.size(); ++i)
        if (const toml::node* n = doc.get(kFields[i])) found.push_back({i, n});
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        const auto& x = a.node->source().begin;
        const auto& y = b.node->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    ComplianceConfig c;
    for (const Found& f : found)
        if (auto fail = read_field(c, f.index, *f.node)) return diagnostic(text, fail->at->source(), fail->reason);
    // Missing keys are checked only after every present key has read cleanly, so a wrong type is
    // reported ahead of an absent key.
    for (int i = 0; i < (int)kFields.size(); ++i) {
        bool seen = std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.index == i; });
        if (!seen) return std::string("missing field `") + kFields[i] + "`";
    }
    return c;
}

// The check is delegated to the shared plain-name test of the files layer.
bool is_safe_directory_name(std::string_view id) {
    return files::is_plain_name(id);
}

}  // namespace kelvo_compliance
