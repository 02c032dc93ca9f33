// Vote bookkeeping of one swarm: the open proposals, the responses cast on them and the quorum rule per vote type.
// The owner serialises every call (the orchestrator's lock).
#pragma once

#include "llm/swarm/message.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo_llm::swarm {

enum class QuorumRule { AtLeastTwo, AtLeastThree };
size_t quorum_minimum(QuorumRule r);

class ConsensusManager {
public:
    ConsensusManager();

    // Stores the proposal under its id, replacing one stored before; responses already stored stay.
    void submit_proposal(VoteProposal proposal);
    // Records the response (a later response of the same voter on the same id replaces its earlier one) and returns
    // the tally once the proposal has reached its quorum. Responses for ids without a proposal are kept.
    std::optional<VoteResult> submit_vote(VoteResponse response);
    // Removes the proposal and the responses stored under the id.
    void cleanup(const std::string& proposal_id);

    const VoteProposal* proposal(const std::string& id) const;
    bool has_proposal(const std::string& id) const { return proposals_.count(id) != 0; }
    size_t proposal_count() const { return proposals_.size(); }
    size_t response_count(const std::string& id) const;

private:
    std::unordered_map<std::string, VoteProposal> proposals_;
    std::unordered_map<std::string, std::vector<VoteResponse>> responses_;
    std::unordered_map<VoteType, QuorumRule> quorum_rules_;
};

}  // namespace kelvo_llm::swarm
