// The swarm's message model: the envelope every queue carries, its payloads, the roles, statuses, signal and vote
// kinds, the swarm configuration and the swarm's error.
#pragma once

#include "llm/trading/types.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_llm::swarm {

enum class SignalType : uint8_t { Buy, Sell, Hold };
enum class VoteType : uint8_t { TradeDecision, EmergencyStop, StrategyAdjustment };
enum class AgentStatus : uint8_t { Idle, Thinking, Voting, Executing, Failed };

const char* signal_text(SignalType s);
const char* vote_type_text(VoteType v);
const char* status_text(AgentStatus s);

enum class AgentRole : uint8_t { Market, Risk, Execution, Audit };
const char* role_text(AgentRole r);

using AgentId = std::string;
using OrderSide = trading::OrderSide;

// "msg_{n}" from one process-wide counter that starts at 0 and never resets.
struct MessageId {
    static std::string next();
};

struct MarketSignal {
    std::string symbol;
    SignalType signal_type = SignalType::Hold;
    double confidence = 0.0;
    std::string reasoning;
};

struct RiskSignal {
    std::string symbol;
    bool approved = true;
    std::vector<std::string> violations;
    double risk_score = 0.0;
};

struct TradeOrder {
    std::string symbol;
    OrderSide side = OrderSide::Buy;
    std::string order_type;  // "market" in any letter case: a market order; anything else a limit order
    double quantity = 0.0;
    std::optional<double> price;
    std::string reason;
};

struct TradeResult {
    std::string order_id;
    bool success = false;
    std::optional<std::string> error;
};

struct VoteProposal {
    std::string proposal_id;
    VoteType proposal_type = VoteType::TradeDecision;
    std::string content;
    uint64_t deadline_ms = 0;
};

struct VoteResult {
    std::string proposal_id;
    uint64_t approve_count = 0;
    uint64_t reject_count = 0;
    uint64_t abstain_count = 0;
    bool passed = false;
};

struct Heartbeat {};
struct Shutdown {};

// Variants in the order: MarketAnalysis, RiskAssessment, TradeOrder, ExecutionResult, VoteProposal, VoteResult,
// Heartbeat, Shutdown.
using MessageContent =
    std::variant<MarketSignal, RiskSignal, TradeOrder, TradeResult, VoteProposal, VoteResult, Heartbeat, Shutdown>;

// The kind name of a content ("MarketAnalysis", "RiskAssessment", ...).
const char* content_kind(const MessageContent& c);

struct AgentMessage {
    std::string id;
    std::string from;
    std::string to;
    MessageContent content;
    std::optional<std::string> correlation_id;
    int64_t timestamp = 0;  // whole Unix seconds

    static AgentMessage create(std::string from, std::string to, MessageContent content,
                               std::optional<std::string> correlation_id = std::nullopt);
    // A reply to `request`: addressed to its sender, carrying its correlation id (moved out of it).
    static AgentMessage reply(AgentMessage& request, std::string from, MessageContent content);
};

int64_t unix_seconds();
uint64_t unix_millis();

struct VoteResponse {
    std::string proposal_id;
    std::string voter;
    bool approved = false;
    std::string reasoning;
    double confidence = 0.0;
};

struct SwarmConfig {
    std::map<AgentRole, uint64_t> max_agents_per_role;
    uint64_t vote_timeout_ms = 5000;
    uint64_t loop_tick_ms = 100;
    static SwarmConfig defaults();
};

struct SwarmError {
    enum class Kind { MaxAgentsReached, MessageSendFailed };
    Kind kind;
    AgentRole role = AgentRole::Market;
    std::string text;
    static SwarmError max_agents(AgentRole r) { return {Kind::MaxAgentsReached, r, {}}; }
    static SwarmError send_failed(std::string t) { return {Kind::MessageSendFailed, AgentRole::Market, std::move(t)}; }
    std::string display() const;
};

}  // namespace kelvo_llm::swarm
