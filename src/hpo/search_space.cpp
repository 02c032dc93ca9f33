/*
 * Turns JSON definitions from the shared reader into SearchSpaceDef values, and checks them
 * separately. read_definition takes either an object tagged by "type" or an array whose first
 * element is the type. read_kind maps that tag to a Kind, and read_fields then reads the kind's
 * fields by name from the object, or by position from the array. validate is not called while
 * reading, so a definition that reads fine can still break a rule.
 */
#include "hpo/search_space.hpp"

#include "core/text/float_text.hpp"

namespace kelvo_hpo {

using kelvo_core::json::Fields;
using kelvo_core::json::Value;
using Kind = SearchSpaceDef::Kind;

const char* kind_text(Kind k) {
    switch (k) {
        case Kind::Uniform: return "uniform";
        case Kind::LogUniform: return "log_uniform";
        case Kind::IntUniform: return "int_uniform";
        case Kind::Discrete: return "discrete";
        case Kind::Choice: return "choice";
        case Kind::Categorical: return "categorical";
    }
    // Reached only by a Kind value outside the enumerators; every declared kind returns above.
    return "";
}

namespace {

std::string num(double v) { return kelvo_core::text::display(v); }

Kind read_kind(const Value& tag) {
    if (!tag.is_string()) tag.invalid_type("variant identifier");
    // The index that read_variant returns is cast straight to Kind. The list must therefore keep
    // the enum's declaration order, uniform at 0 through categorical at 5.
    return (Kind)kelvo_core::json::read_variant(
        tag, {{"uniform"}, {"log_uniform"}, {"int_uniform"}, {"discrete"}, {"choice"}, {"categorical"}});
}

// Fields of a kind, from the definition object or from the elements after the type in the array form.
SearchSpaceDef read_fields(const Value& v, Kind kind, bool array) {
    using AF = Fields::ArrayForm;
    auto arr = [&](size_t min_len) { return array ? std::optional<AF>(AF{min_len, 1}) : std::nullopt; };
    SearchSpaceDef d;
    d.kind = kind;
    switch (kind) {
        case Kind::Uniform:
        case Kind::LogUniform: {
            Fields f(v, kind == Kind::Uniform ? "Uniform" : "LogUniform", {"low", "high"}, arr(2));
            d.low = f.required(0).as_f64();
            d.high = f.required(1).as_f64();
            break;
        }
        case Kind::IntUniform: {
            Fields f(v, "IntUniform", {"low", "high", "step"}, arr(2));
            d.int_low = f.required(0).as_i64();
            d.int_high = f.required(1).as_i64();
            // The step is optional and defaults to 1. {"type": "int_uniform", "low": 1, "high":
            // 10} reads as step 1.
            d.step = f.or_default<int64_t>(2, 1, [](const Value& x) { return x.as_i64(); });
            break;
        }
        case Kind::Discrete: {
            Fields f(v, "Discrete", {"choices"}, arr(1));
            // Each choice must read as a number. Choice and Categorical below keep any JSON value
            // instead.
            for (const Value& x : f.required(0).items()) d.discrete.push_back(x.as_f64());
            break;
        }
        case Kind::Choice:
        case Kind::Categorical: {
            Fields f(v, kind == Kind::Choice ? "Choice" : "Categorical", {"choices"}, arr(1));
            for (const Value& x : f.required(0).items()) d.choices.push_back(kelvo_core::json::to_json_value(x));
            break;
        }
    }
    return d;
}

}  // namespace

SearchSpaceDef read_definition(const Value& v) {
    if (v.is_array()) {
        const auto& items = v.items();
        // An empty array has no type element, so it fails with the same text as an object without
        // "type".
        if (items.empty()) v.fail("missing field `type`");
        return read_fields(v, read_kind(items[0]), true);
    }
    if (!v.is_object()) v.invalid_type("internally tagged enum SearchSpaceDef");
    // This reads only the tag. read_fields then reads the same object again for the kind's own
    // fields.
    Fields tag(v, "SearchSpaceDef", {"type"});
    return read_fields(v, read_kind(tag.required(0)), false);
}

SearchSpace read_search_space(const Value& v) {
    SearchSpace space;
    for (const Value::Member& m : v.members()) space[m.key] = read_definition(m.value);
    return space;
}

std::variant<SearchSpaceDef, kelvo_core::json::ReadError> read_definition_text(std::string_view text) {
    return kelvo_core::json::read_document<SearchSpaceDef>(text, read_definition);
}

std::optional<std::string> SearchSpaceDef::validate() const {
    switch (kind) {
        case Kind::Uniform:
            // Equal bounds fail too. low 2, high 1 gives "Uniform: low (2) must be < high (1)".
            if (low >= high) return "Uniform: low (" + num(low) + ") must be < high (" + num(high) + ")";
            break;
        case Kind::LogUniform:
            // Positivity is checked before order, so low -1 with high -2 reports only the "> 0"
            // rule.
            if (low <= 0) return "LogUniform: low (" + num(low) + ") must be > 0";
            if (low >= high) return "LogUniform: low (" + num(low) + ") must be < high (" + num(high) + ")";
            break;
        case Kind::IntUniform:
            // The bounds are checked before the step, so low 5, high 5, step 0 reports only the
            // bounds.
            if (int_low >= int_high)
                return "IntUniform: low (" + std::to_string(int_low) + ") must be < high (" + std::to_string(int_high) +
                       ")";
            if (step < 1) return "IntUniform: step (" + std::to_string(step) + ") must be > 0";
            break;
        case Kind::Discrete:
            // Only emptiness is checked; repeated choices pass.
            if (discrete.empty()) return std::string("Discrete: choices must not be empty");
            break;
        case Kind::Choice:
            if (choices.empty()) return std::string("Choice: choices must not be empty");
            break;
        case Kind::Categorical:
            if (choices.empty()) return std::string("Categorical: choices must not be empty");
            break;
    }
    return std::nullopt;
}

}  // namespace kelvo_hpo
