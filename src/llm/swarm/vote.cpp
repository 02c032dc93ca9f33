/*
 * Keeps one swarm's vote bookkeeping: proposals by id, responses by proposal id, and a quorum rule
 * per vote type fixed in the constructor. `submit_vote` records or replaces a voter's response,
 * then returns a tally only when the proposal exists and its response count reaches the type's
 * minimum. `cleanup` drops both entries for an id.
 */
#include "llm/swarm/vote.hpp"

namespace kelvo_llm::swarm {

// AtLeastTwo gives 2; every other rule gives 3.
size_t quorum_minimum(QuorumRule r) { return r == QuorumRule::AtLeastTwo ? 2 : 3; }

ConsensusManager::ConsensusManager() {
    quorum_rules_.emplace(VoteType::TradeDecision, QuorumRule::AtLeastTwo);
    quorum_rules_.emplace(VoteType::EmergencyStop, QuorumRule::AtLeastTwo);
    quorum_rules_.emplace(VoteType::StrategyAdjustment, QuorumRule::AtLeastThree);
}

void ConsensusManager::submit_proposal(VoteProposal proposal) {
    std::string id = proposal.proposal_id;
    proposals_.insert_or_assign(std::move(id), std::move(proposal));
}

std::optional<VoteResult> ConsensusManager::submit_vote(VoteResponse response) {
    // `operator[]` creates an empty list for an unknown id, so responses that arrive before their
    // proposal are kept.
    auto& list = responses_[response.proposal_id];
    bool replaced = false;
    for (auto& r : list) {
        if (r.voter == response.voter) {
            r = response;
            replaced = true;
            break;
        }
    }
    if (!replaced) list.push_back(response);
    auto p = proposals_.find(response.proposal_id);
    if (p == proposals_.end()) return std::nullopt;
    // `at` throws std::out_of_range for a proposal type that the constructor gave no rule.
    if (list.size() < quorum_minimum(quorum_rules_.at(p->second.proposal_type))) return std::nullopt;
    VoteResult out;
    out.proposal_id = response.proposal_id;
    for (const auto& r : list) (r.approved ? out.approve_count : out.reject_count) += 1;
    // Ties fail: one approval and one rejection under AtLeastTwo give passed false. Each later
    // vote on a proposal still stored returns a fresh tally.
    out.passed = out.approve_count > out.reject_count;
    return out;
}

void ConsensusManager::cleanup(const std::string& proposal_id) {
    proposals_.erase(proposal_id);
    responses_.erase(proposal_id);
}

const VoteProposal* ConsensusManager::proposal(const std::string& id) const {
    auto it = proposals_.find(id);
    return it == proposals_.end() ? nullptr : &it->second;
}

size_t ConsensusManager::response_count(const std::string& id) const {
    auto it = responses_.find(id);
    return it == responses_.end() ? 0 : it->second.size();
}

}  // namespace kelvo_llm::swarm
