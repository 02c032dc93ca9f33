// The records of one explained trading decision and of a decision report. All own their contents and copy whole.
// A report is built only by the report generator; the other records enter it as given by its caller.
#pragma once

#include "core/time/utc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo_explain::types {

// Whatever the record's builder stored; nothing derives it from the attribution's sign.
enum class ContributionDirection : uint8_t { Positive = 0, Negative = 1, Neutral = 2 };
inline constexpr int kContributionDirectionCount = 3;
// "positive", "negative", "neutral".
const char* text(ContributionDirection d);

struct FeatureContribution {
    std::string feature_name;
    double shap_value = 0.0;
    double feature_value = 0.0;
    ContributionDirection direction = ContributionDirection::Neutral;
};

struct ActionSnapshot {
    double position_size = 0.0;
    double entry_price = 0.0;
    double stop_loss = 0.0;
    double take_profit = 0.0;
    std::string order_type;
};

struct ActionAttribution {
    std::string dimension;
    double predicted_value = 0.0;
    double base_value = 0.0;
    std::vector<FeatureContribution> feature_contributions;
    std::vector<FeatureContribution> top_positive;
    std::vector<FeatureContribution> top_negative;
};

struct CounterfactualExplanation {
    ActionSnapshot original_action;
    ActionSnapshot modified_action;
    std::vector<std::string> changed_features;
    double original_confidence = 0.0;
    double new_confidence = 0.0;
    std::string narrative;
};

// Importance per feature name; names are unique, kept in the order their builder gave them.
using FeatureImportance = std::vector<std::pair<std::string, double>>;

struct Explanation {
    std::string id;
    std::string observation_id;
    ActionSnapshot action;
    FeatureImportance feature_importance;
    std::vector<ActionAttribution> action_attributions;
    std::vector<CounterfactualExplanation> counterfactuals;
    std::string summary;
    double confidence = 0.0;
};

struct DecisionReport {
    std::string report_id;
    kelvo_core::UtcDateTime period_start;
    kelvo_core::UtcDateTime period_end;
    std::vector<Explanation> explanations;
    std::vector<std::pair<std::string, double>> feature_ranking;
    std::optional<std::string> html_content;
    std::optional<std::string> markdown_content;
};

// Fixed-point text with `decimals` decimals, rounded to nearest from the exact value (ties to even); "NaN", "inf",
// "-inf". With `explicit_sign`, "+" before zero, positive values and +inf (never before NaN).
std::string fixed(double v, int decimals, bool explicit_sign = false);

}  // namespace kelvo_explain::types
