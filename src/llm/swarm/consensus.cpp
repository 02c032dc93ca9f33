/*
 * Turns trader votes into one decision and checks that decision against risk limits.
 * WeightedMajorityVote adds up confidence per action and picks the largest, with ties going to
 * Buy, then Sell, then Hold. Its score is the winner's share of the total, and the action falls
 * back to Hold below min_confidence_. UnanimousVote acts only when every vote names the same
 * non-Hold action, and scores the mean confidence. ConsensusRiskAgent::review approves Hold
 * outright; otherwise it checks drawdown, then the loss streak, then the projected position, and
 * returns the first failure.
 */
#include "llm/swarm/consensus.hpp"

#include "core/text/float_text.hpp"

#include <cmath>

namespace kelvo_llm::swarm {

const char* action_text(TraderAction a) {
    switch (a) {
        case TraderAction::Buy: return "Buy";
        case TraderAction::Sell: return "Sell";
        case TraderAction::Hold: return "Hold";
    }
    return "Hold";
}

ConsensusDecision WeightedMajorityVote::aggregate(const std::vector<AgentVote>& votes) const {
    ConsensusDecision d{TraderAction::Hold, 0.0, name()};
    if (votes.empty()) return d;
    double buy = 0.0, sell = 0.0, hold = 0.0;
    for (const auto& v : votes) {
        switch (v.action) {
            case TraderAction::Buy: buy += v.confidence; break;
            case TraderAction::Sell: sell += v.confidence; break;
            case TraderAction::Hold: hold += std::fmax(v.confidence, 0.1); break;  // fmax: NaN counts 0.1
        }
    }
    double winner;
    // The >= comparisons settle ties in order: buy 0.6, sell 0.6, hold 0.2 gives Buy with score
    // 0.6/1.4 ≈ 0.43, which the default 0.5 threshold below turns into Hold.
    if (buy >= sell && buy >= hold) {
        d.action = TraderAction::Buy;
        winner = buy;
    } else if (sell >= buy && sell >= hold) {
        d.action = TraderAction::Sell;
        winner = sell;
    } else {
        d.action = TraderAction::Hold;
        winner = hold;
    }
    double total = buy + sell + hold;
    // Only votes whose confidences sum to zero, with no Hold vote among them, leave total at 0;
    // the score then stays 0.
    d.score = total > 0.0 ? winner / total : 0.0;
    if (d.score < min_confidence_) d.action = TraderAction::Hold;
    return d;
}

ConsensusDecision UnanimousVote::aggregate(const std::vector<AgentVote>& votes) const {
    ConsensusDecision d{TraderAction::Hold, 0.0, name()};
    if (votes.empty()) return d;
    TraderAction first = votes.front().action;
    // A unanimous Hold returns score 0, not the mean confidence.
    if (first == TraderAction::Hold) return d;
    double sum = 0.0;
    for (const auto& v : votes) {
        if (v.action != first) return d;
        sum += v.confidence;
    }
    d.action = first;
    d.score = sum / (double)votes.size();
    return d;
}

RiskVerdict ConsensusRiskAgent::review(const ConsensusDecision& decision, const RiskContext& context) const {
    using kelvo_core::text::fixed;
    if (decision.action == TraderAction::Hold) return {};
    if (!(context.drawdown <= max_drawdown))
        return {false, "drawdown " + fixed(context.drawdown * 100.0, 1) + "% exceeds limit " +
                           fixed(max_drawdown * 100.0, 1) + "%"};
    if (context.consecutive_losses >= max_consecutive_loss)
        return {false, "consecutive losses " + std::to_string(context.consecutive_losses) + " >= limit " +
                           std::to_string(max_consecutive_loss)};
    // The position moves by the decision's score, not by an order quantity: position 0.8 plus a
    // Buy scored 0.4 gives 1.2, over the default max 1.0, so the decision is refused.
    double projected = decision.action == TraderAction::Buy ? context.current_position + decision.score
                                                            : context.current_position - decision.score;
    if (!(std::fabs(projected) <= max_position))
        return {false, "position " + fixed(projected, 3) + " would exceed max " + fixed(max_position, 3)};
    return {};
}

}  // namespace kelvo_llm::swarm
