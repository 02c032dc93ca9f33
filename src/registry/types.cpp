/*
 * Parses and prints version numbers, maps stages and dtypes to and from their text, and holds the
 * stage transition rule. Each text lookup undoes its text function by trying every enumerator in
 * turn, so the two always agree.
 */
#include "registry/types.hpp"

namespace kelvo_registry {

namespace {

// Digits build up in 64 bits and stop at the first step past UINT32_MAX, so "4294967296" is
// refused without wrapping. One leading "+" is dropped, so "+7" gives 7 and a bare "+" is empty
// and refused.
std::optional<uint32_t> parse_part(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (uint64_t)(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return (uint32_t)v;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    uint32_t parts[3];
    size_t count = 0, start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 3) return std::nullopt;
        auto v = parse_part(part);
        if (!v) return std::nullopt;
        parts[count++] = *v;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Too few parts, as in "1.2", are refused here; an empty middle part, as in "1..2", already
    // failed in parse_part.
    if (count != 3) return std::nullopt;
    return SemVer{parts[0], parts[1], parts[2]};
}

std::string SemVer::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

const char* stage_text(ModelStage s) {
    switch (s) {
        case ModelStage::Staging: return "staging";
        case ModelStage::Production: return "production";
        case ModelStage::Archived: return "archived";
        case ModelStage::RolledBack: return "rolled_back";
    }
    return "";
}

// The match is exact and case-sensitive: "staging" gives Staging, "Staging" gives nullopt.
std::optional<ModelStage> stage_from_text(std::string_view text) {
    for (ModelStage s : {ModelStage::Staging, ModelStage::Production, ModelStage::Archived, ModelStage::RolledBack})
        if (text == stage_text(s)) return s;
    return std::nullopt;
}

const char* stage_debug_name(ModelStage s) {
    switch (s) {
        case ModelStage::Staging: return "Staging";
        case ModelStage::Production: return "Production";
        case ModelStage::Archived: return "Archived";
        case ModelStage::RolledBack: return "RolledBack";
    }
    return "";
}

// No stage lists itself as a target, so a change to the same stage is refused; RolledBack allows
// no way out.
bool transition_allowed(ModelStage from, ModelStage to) {
    using S = ModelStage;
    switch (from) {
        case S::Staging: return to == S::Production || to == S::Archived;
        case S::Production: return to == S::Archived || to == S::RolledBack;
        case S::Archived: return to == S::Staging || to == S::Production;
        case S::RolledBack: return false;
    }
    return false;
}

const char* dtype_text(SignatureDtype d) {
    switch (d) {
        case SignatureDtype::Float32: return "float32";
        case SignatureDtype::Float64: return "float64";
        case SignatureDtype::Int32: return "int32";
        case SignatureDtype::Int64: return "int64";
        case SignatureDtype::Bool: return "bool";
        case SignatureDtype::String: return "string";
    }
    return "";
}

std::optional<SignatureDtype> dtype_from_text(std::string_view text) {
    using D = SignatureDtype;
    for (D d : {D::Float32, D::Float64, D::Int32, D::Int64, D::Bool, D::String})
        if (text == dtype_text(d)) return d;
    return std::nullopt;
}

}  // namespace kelvo_registry
