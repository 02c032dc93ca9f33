/*
 * Turns risk decisions into text and flat records. Each reason alternative maps to its kind name
 * plus named numeric and text fields. A result keeps its kind, plus a flat reason for Reject or a
 * message for Warn, and the lookup helpers search those fields by key.
 */
#include "risk/error.hpp"

namespace kelvo_risk {

const char* severity_text(RiskSeverity s) {
    switch (s) {
        case RiskSeverity::Info: return "Info";
        case RiskSeverity::Warning: return "Warning";
        case RiskSeverity::Critical: return "Critical";
        case RiskSeverity::Emergency: return "Emergency";
    }
    // Reached only for a value outside the four enumerators, which a cast could produce; such a
    // value reads as Info.
    return "Info";
}

// A linear search returns the first match, so a duplicate key yields only its earlier value.
std::optional<double> FlatReason::number(std::string_view key) const {
    for (const auto& [k, v] : numeric)
        if (k == key) return v;
    return std::nullopt;
}

// The pointer refers into this record's text vector and stays valid only while the record lives
// and the vector is unchanged.
const std::string* FlatReason::text_field(std::string_view key) const {
    for (const auto& [k, v] : text)
        if (k == key) return &v;
    return nullptr;
}

namespace {

// There is one overload per reason alternative; std::visit needs all eight, so a reason without a
// case here fails to compile.
struct Flattener {
    FlatReason operator()(const reason::OrderTooLarge& r) const {
        return {"OrderTooLarge", {{"max", r.max}, {"actual", r.actual}}, {}};
    }
    FlatReason operator()(const reason::PositionLimitExceeded& r) const {
        return {"PositionLimitExceeded", {{"limit", r.limit}}, {{"instrument", r.instrument}}};
    }
    FlatReason operator()(const reason::MaxLeverageExceeded& r) const {
        return {"MaxLeverageExceeded", {{"max", r.max}, {"actual", r.actual}}, {}};
    }
    FlatReason operator()(const reason::MaxDrawdownExceeded& r) const {
        return {"MaxDrawdownExceeded", {{"max_pct", r.max_pct}, {"current_pct", r.current_pct}}, {}};
    }
    FlatReason operator()(const reason::DailyPnLLimit& r) const {
        return {"DailyPnLLimit", {{"limit", r.limit}, {"current", r.current}}, {}};
    }
    FlatReason operator()(const reason::CircuitBreakerActive& r) const {
        // The Unix-second time becomes a double, so every numeric field of a flat reason has one
        // type.
        return {"CircuitBreakerActive", {{"until", (double)r.until}}, {}};
    }
    FlatReason operator()(const reason::ConcentrationTooHigh& r) const {
        return {"ConcentrationTooHigh", {{"pct", r.pct}}, {{"instrument", r.instrument}}};
    }
    FlatReason operator()(const reason::InsufficientMargin& r) const {
        return {"InsufficientMargin", {{"required", r.required}, {"available", r.available}}, {}};
    }
};

}  // namespace

FlatReason flatten(const RiskReason& r) { return std::visit(Flattener{}, r); }

const char* kind_text(const RiskReason& r) {
    static constexpr const char* kNames[] = {"OrderTooLarge",       "PositionLimitExceeded", "MaxLeverageExceeded",
                                             "MaxDrawdownExceeded", "DailyPnLLimit",         "CircuitBreakerActive",
                                             "ConcentrationTooHigh", "InsufficientMargin"};
    // The table is indexed by the variant's alternative position, so its order must match
    // RiskReason's declaration order.
    return kNames[r.index()];
}

FlatResult flatten(const RiskResult& r) {
    FlatResult out;
    if (const auto* rej = std::get_if<result::Reject>(&r)) {
        out.kind = FlatResult::Kind::Reject;
        out.reason = flatten(rej->reason);
    } else if (const auto* warn = std::get_if<result::Warn>(&r)) {
        out.kind = FlatResult::Kind::Warn;
        out.message = warn->message;
    }
    // An Allow leaves the defaults: kind Allow, no reason and no message.
    return out;
}

const char* kind_text(FlatResult::Kind k) {
    switch (k) {
        case FlatResult::Kind::Allow: return "Allow";
        case FlatResult::Kind::Reject: return "Reject";
        case FlatResult::Kind::Warn: return "Warn";
    }
    return "Allow";
}

}  // namespace kelvo_risk
