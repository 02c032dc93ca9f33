/*
 * Maps each enumeration value to its text and formats floats for messages through
 * kelvo_core::text::display.
 */
#include "ensemble/types.hpp"

#include "core/text/float_text.hpp"

namespace kelvo_ensemble {

const char* text(ActionType t) {
    switch (t) {
        case ActionType::Buy: return "buy";
        case ActionType::Sell: return "sell";
        case ActionType::Hold: return "hold";
    }
    // This line is reached only for a value that is no enumerator, such as one cast from 7. It
    // gives "hold" instead of nothing, as the two functions below fall back to "RuleBased" and
    // "hard_vote".
    return "hold";
}

const char* text(ModelType t) {
    switch (t) {
        case ModelType::PPO: return "PPO";
        case ModelType::SAC: return "SAC";
        case ModelType::DQN: return "DQN";
        case ModelType::A2C: return "A2C";
        case ModelType::RuleBased: return "RuleBased";
    }
    return "RuleBased";
}

const char* text(EnsembleStrategy s) {
    switch (s) {
        case EnsembleStrategy::HardVote: return "hard_vote";
        case EnsembleStrategy::SoftVote: return "soft_vote";
        case EnsembleStrategy::WeightedVote: return "weighted_vote";
        case EnsembleStrategy::Stacking: return "stacking";
        case EnsembleStrategy::DynamicWeighted: return "dynamic_weighted";
    }
    return "hard_vote";
}

std::string plain_float(double v) { return kelvo_core::text::display(v); }

}  // namespace kelvo_ensemble
