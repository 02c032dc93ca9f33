// The values that flow through an ensemble: observations handed to every model, the actions they answer, their
// action probabilities, one model's prediction, the reported model weights and the manager's history records.
// All are plain copyable values; copies are deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_ensemble {

// Ordered by value: Buy < Sell < Hold (the hard vote's tie-break relies on it).
enum class ActionType : uint8_t { Buy = 0, Sell = 1, Hold = 2 };
enum class ModelType : uint8_t { PPO = 0, SAC = 1, DQN = 2, A2C = 3, RuleBased = 4 };
enum class EnsembleStrategy : uint8_t { HardVote = 0, SoftVote = 1, WeightedVote = 2, Stacking = 3, DynamicWeighted = 4 };

inline constexpr int kActionTypeCount = 3;
inline constexpr int kModelTypeCount = 5;
inline constexpr int kEnsembleStrategyCount = 5;

// "buy", "sell", "hold".
const char* text(ActionType t);
// "PPO", "SAC", "DQN", "A2C", "RuleBased".
const char* text(ModelType t);
// "hard_vote", "soft_vote", "weighted_vote", "stacking", "dynamic_weighted".
const char* text(EnsembleStrategy s);

// The float nearest to one third, the neutral probability of every action.
inline constexpr double kOneThird = 1.0 / 3.0;

// One trading decision.
struct Action {
    ActionType action_type = ActionType::Hold;
    std::optional<std::string> symbol;
    std::optional<double> quantity;
    double confidence = 0.0;

    // Hold, no symbol, no quantity, confidence 0.0: what every combiner returns when it has nothing to combine.
    static Action neutral() { return Action{}; }
    friend bool operator==(const Action&, const Action&) = default;
};

// Probabilities of buy, sell and hold; core code never normalises them.
struct ActionProbabilities {
    double buy = kOneThird;
    double sell = kOneThird;
    double hold = kOneThird;
    friend bool operator==(const ActionProbabilities&, const ActionProbabilities&) = default;
};

// One open position of the portfolio part; carried along, never read by the ensembles.
struct Position {
    std::string symbol;
    double quantity = 0.0;
    double avg_price = 0.0;
    double market_value = 0.0;
    double unrealized_pnl = 0.0;
};

struct PortfolioState {
    std::vector<Position> positions;
    double cash = 0.0;
    double total_value = 0.0;
    double leverage = 0.0;
};

// The input handed to every model.
struct Observation {
    std::vector<double> market_features;
    std::vector<double> technical_indicators;
    PortfolioState portfolio;
    std::vector<double> time_features;
};

// The weight reported for one registered model; `last_updated` in whole seconds since the Unix epoch.
struct ModelWeight {
    std::string model_name;
    double weight = 0.0;
    uint64_t last_updated = 0;
};

// One model's contribution to a decision; `confidence` always equals `action.confidence`.
struct ModelPrediction {
    std::string model_name;
    ModelType model_type = ModelType::RuleBased;
    Action action;
    double confidence = 0.0;
    ActionProbabilities probabilities;
};

// One decision of a manager: the combined action, what it was combined from, and the caller's timestamp.
struct HistoryRecord {
    Action action;
    std::vector<ModelPrediction> predictions;
    uint64_t timestamp = 0;
};

// The plain float text of ensemble messages: shortest round-trip digits, no exponent, "-0", "NaN", "inf", "-inf".
std::string plain_float(double v);

}  // namespace kelvo_ensemble
