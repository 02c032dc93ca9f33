/*
 * Gives text names for the swarm's enums and builds message ids, timestamps and envelopes, the
 * default per-role limits and the error text. create stamps each envelope with a fresh id and
 * whole Unix seconds, and reply is built on create.
 */
#include "llm/swarm/message.hpp"

#include <atomic>
#include <chrono>

namespace kelvo_llm::swarm {

namespace {
// Atomic, so next() calls made at the same time on different threads each get a different number.
std::atomic<uint64_t> g_next_message{0};
}

const char* signal_text(SignalType s) {
    switch (s) {
        case SignalType::Buy: return "Buy";
        case SignalType::Sell: return "Sell";
        case SignalType::Hold: return "Hold";
    }
    // Reached only by a value outside the listed enumerators; each text function here then returns
    // a default name instead of failing.
    return "Hold";
}

const char* vote_type_text(VoteType v) {
    switch (v) {
        case VoteType::TradeDecision: return "TradeDecision";
        case VoteType::EmergencyStop: return "EmergencyStop";
        case VoteType::StrategyAdjustment: return "StrategyAdjustment";
    }
    return "TradeDecision";
}

const char* status_text(AgentStatus s) {
    switch (s) {
        case AgentStatus::Idle: return "Idle";
        case AgentStatus::Thinking: return "Thinking";
        case AgentStatus::Voting: return "Voting";
        case AgentStatus::Executing: return "Executing";
        case AgentStatus::Failed: return "Failed";
    }
    return "Idle";
}

const char* role_text(AgentRole r) {
    switch (r) {
        case AgentRole::Market: return "Market";
        case AgentRole::Risk: return "Risk";
        case AgentRole::Execution: return "Execution";
        case AgentRole::Audit: return "Audit";
    }
    return "Market";
}

std::string MessageId::next() {
    return "msg_" + std::to_string(g_next_message.fetch_add(1, std::memory_order_seq_cst));
}

const char* content_kind(const MessageContent& c) {
    // Indexed by the variant's alternative index, so this table must keep the same order as
    // MessageContent's alternatives.
    static const char* const kNames[] = {"MarketAnalysis", "RiskAssessment", "TradeOrder", "ExecutionResult",
                                         "VoteProposal",   "VoteResult",     "Heartbeat",  "Shutdown"};
    return kNames[c.index()];
}

int64_t unix_seconds() {
    // Wall-clock time, so unlike steady_clock it can jump if the system clock is changed.
    auto d = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

uint64_t unix_millis() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A clock set before the epoch gives a negative count, which is clamped to 0 because the
    // result is unsigned.
    return ms < 0 ? 0 : (uint64_t)ms;
}

AgentMessage AgentMessage::create(std::string from, std::string to, MessageContent content,
                                  std::optional<std::string> correlation_id) {
    AgentMessage m;
    m.id = MessageId::next();
    m.from = std::move(from);
    m.to = std::move(to);
    m.content = std::move(content);
    m.correlation_id = std::move(correlation_id);
    m.timestamp = unix_seconds();
    return m;
}

AgentMessage AgentMessage::reply(AgentMessage& request, std::string from, MessageContent content) {
    // The sender is copied from the request, but its correlation id is moved, so the request holds
    // none afterwards.
    return create(std::move(from), request.from, std::move(content), std::move(request.correlation_id));
}

SwarmConfig SwarmConfig::defaults() {
    SwarmConfig c;
    // A role left out of this map is allowed one agent by limit_for in the orchestrator.
    c.max_agents_per_role.emplace(AgentRole::Market, 3);
    c.max_agents_per_role.emplace(AgentRole::Risk, 2);
    c.max_agents_per_role.emplace(AgentRole::Execution, 1);
    c.max_agents_per_role.emplace(AgentRole::Audit, 1);
    return c;
}

std::string SwarmError::display() const {
    // Every kind other than MaxAgentsReached is printed as a send failure.
    if (kind == Kind::MaxAgentsReached) return std::string("max agents reached for role: ") + role_text(role);
    return "message send failed: " + text;
}

}  // namespace kelvo_llm::swarm
