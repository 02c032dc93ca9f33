// One hyper-parameter's definition in the search space: its kind and the values it may take. Read leniently from
// JSON (an object tagged by "type", or an array whose first element is the type), checked by `validate`.
#pragma once

#include "core/json/record_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_hpo {

struct SearchSpaceDef {
    enum class Kind { Uniform, LogUniform, IntUniform, Discrete, Choice, Categorical };
    Kind kind = Kind::Uniform;
    double low = 0.0, high = 0.0;                  // Uniform, LogUniform
    int64_t int_low = 0, int_high = 0, step = 1;   // IntUniform
    std::vector<double> discrete;                  // Discrete
    std::vector<nlohmann::ordered_json> choices;   // Choice, Categorical (objects with sorted keys)

    // The first rule broken ("Uniform: low (1) must be < high (1)", ...), or nothing.
    std::optional<std::string> validate() const;
};

// "uniform", "log_uniform", ... (the configuration text of a kind).
const char* kind_text(SearchSpaceDef::Kind k);

using SearchSpace = std::map<std::string, SearchSpaceDef>;

SearchSpaceDef read_definition(const kelvo_core::json::Value& v);
// The whole space: an object of definitions; a name given twice keeps the last.
SearchSpace read_search_space(const kelvo_core::json::Value& v);
// One definition from its JSON text (nesting limit and trailing-text check of the shared reader).
std::variant<SearchSpaceDef, kelvo_core::json::ReadError> read_definition_text(std::string_view text);

}  // namespace kelvo_hpo
