// The decision values of the risk component. None of them is an error: a check answers Allow, Warn or Reject with a
// typed reason, and portfolio alerts carry a reason and a severity. Outside the engine a reason travels flat: its
// kind text, its numeric fields and its text fields, each in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo_risk {

namespace reason {
struct OrderTooLarge { double max; double actual; };
struct PositionLimitExceeded { std::string instrument; double limit; };
struct MaxLeverageExceeded { double max; double actual; };
struct MaxDrawdownExceeded { double max_pct; double current_pct; };  // ratios, despite the names
struct DailyPnLLimit { double limit; double current; };
struct CircuitBreakerActive { int64_t until; };  // Unix seconds
struct ConcentrationTooHigh { std::string instrument; double pct; };
struct InsufficientMargin { double required; double available; };
}  // namespace reason

using RiskReason = std::variant<reason::OrderTooLarge, reason::PositionLimitExceeded, reason::MaxLeverageExceeded,
                                reason::MaxDrawdownExceeded, reason::DailyPnLLimit, reason::CircuitBreakerActive,
                                reason::ConcentrationTooHigh, reason::InsufficientMargin>;

namespace result {
struct Allow {};
struct Reject { RiskReason reason; };
struct Warn { std::string message; };
}  // namespace result

using RiskResult = std::variant<result::Allow, result::Reject, result::Warn>;

enum class RiskSeverity : uint8_t { Info = 0, Warning, Critical, Emergency };
const char* severity_text(RiskSeverity s);

struct RiskAlert {
    RiskReason reason;
    RiskSeverity severity;
    int64_t timestamp;  // Unix seconds at which the alert was made
};

// A reason in its flat form. A flat reason built by a caller keeps any kind text; nothing converts it back.
struct FlatReason {
    std::string kind;
    std::vector<std::pair<std::string, double>> numeric;
    std::vector<std::pair<std::string, std::string>> text;

    std::optional<double> number(std::string_view key) const;
    const std::string* text_field(std::string_view key) const;
};

FlatReason flatten(const RiskReason& r);
const char* kind_text(const RiskReason& r);

// A result in its flat form: the kind, the flat reason of a Reject, the message of a Warn.
struct FlatResult {
    enum class Kind : uint8_t { Allow = 0, Reject, Warn };
    Kind kind = Kind::Allow;
    std::optional<FlatReason> reason;
    std::optional<std::string> message;
};

FlatResult flatten(const RiskResult& r);
const char* kind_text(FlatResult::Kind k);

}  // namespace kelvo_risk
