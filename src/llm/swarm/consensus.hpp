// The voting orchestrator's native part: trader votes, their aggregation by a voting strategy and the risk review
// that can veto the aggregated decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_llm::swarm {

enum class TraderAction : uint8_t { Buy, Sell, Hold };
const char* action_text(TraderAction a);

struct AgentVote {
    std::string agent_id;
    TraderAction action = TraderAction::Hold;
    double confidence = 0.0;
    std::string reasoning;
};

struct ConsensusDecision {
    TraderAction action = TraderAction::Hold;
    double score = 0.0;
    std::string strategy;
};

struct RiskContext {
    double current_position = 0.0;
    double drawdown = 0.0;
    uint32_t consecutive_losses = 0;
};

struct RiskVerdict {
    bool approved = true;
    std::optional<std::string> reason;
};

struct ConsensusRiskAgent {
    double max_position = 1.0;
    double max_drawdown = 0.3;
    uint32_t max_consecutive_loss = 5;
    // A drawdown, projected position or limit that is not a number refuses the decision.
    RiskVerdict review(const ConsensusDecision& decision, const RiskContext& context) const;
};

}  // namespace kelvo_llm::swarm

namespace kelvo_llm {

class VotingStrategy {
public:
    virtual ~VotingStrategy() = default;
    virtual swarm::ConsensusDecision aggregate(const std::vector<swarm::AgentVote>& votes) const = 0;
    virtual const char* name() const = 0;
};

}  // namespace kelvo_llm

namespace kelvo_llm::swarm {

class WeightedMajorityVote final : public kelvo_llm::VotingStrategy {
public:
    explicit WeightedMajorityVote(double min_confidence = 0.5) : min_confidence_(min_confidence) {}
    ConsensusDecision aggregate(const std::vector<AgentVote>& votes) const override;
    const char* name() const override { return "weighted_majority"; }

private:
    double min_confidence_;
};

class UnanimousVote final : public kelvo_llm::VotingStrategy {
public:
    ConsensusDecision aggregate(const std::vector<AgentVote>& votes) const override;
    const char* name() const override { return "unanimous"; }
};

}  // namespace kelvo_llm::swarm
