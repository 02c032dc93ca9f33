// The four role agents of the swarm: market, risk (notional and quantity checks), execution (places orders through
// the place-order tool) and audit (an in-memory log).
#pragma once

#include "llm/swarm/agent_runner.hpp"
#include "llm/tools.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace kelvo_net { class Runtime; }

namespace kelvo_llm {

// One line of the audit agent's log.
struct AuditEntry {
    std::string source;
    std::string event_type;
    std::string details;
    int64_t timestamp = 0;
};

}  // namespace kelvo_llm

namespace kelvo_llm::swarm {

// The tool set of an execution agent: shared with the Python tool objects it was made from.
struct ExecutionTools {
    std::shared_ptr<kelvo_llm::Tool> place_order;
    std::shared_ptr<kelvo_llm::Tool> query_portfolio;  // never called by the agent
};

class MarketAgent final : public DeclarativeAgentRunner {
public:
    using DeclarativeAgentRunner::DeclarativeAgentRunner;
    AgentRole role() const override { return AgentRole::Market; }
    void run_step(AgentMessage message) override;
};

class RiskAgent final : public DeclarativeAgentRunner {
public:
    RiskAgent(std::string id, MessageReceiver inbox, MessageSender outbox, double notional_limit = 50000.0)
        : DeclarativeAgentRunner(std::move(id), std::move(inbox), std::move(outbox)), notional_limit_(notional_limit) {}
    AgentRole role() const override { return AgentRole::Risk; }
    void run_step(AgentMessage message) override;
    RiskSignal check_order_risk(const TradeOrder& order) const;
    uint64_t assessments() const { return assessments_.load(); }

private:
    double notional_limit_;
    std::atomic<uint64_t> assessments_{0};
};

class ExecutionAgent final : public DeclarativeAgentRunner {
public:
    ExecutionAgent(std::string id, MessageReceiver inbox, MessageSender outbox, std::optional<ExecutionTools> tools);
    ~ExecutionAgent() override;
    AgentRole role() const override { return AgentRole::Execution; }
    void run_step(AgentMessage message) override;
    static trading::PlaceOrderArgs to_place_args(const TradeOrder& order);

    uint64_t orders_received() const { return orders_received_.load(); }
    uint64_t results_sent() const { return results_sent_.load(); }
    uint64_t orders_accepted() const { return orders_accepted_.load(); }
    uint64_t orders_failed() const { return orders_failed_.load(); }

private:
    TradeResult place(const TradeOrder& order, uint64_t n);

    std::optional<ExecutionTools> tools_;
    std::unique_ptr<kelvo_net::Runtime> runtime_;  // drives the tool's task on the agent's own thread
    std::atomic<uint64_t> orders_received_{0};
    std::atomic<uint64_t> results_sent_{0};
    std::atomic<uint64_t> orders_accepted_{0};
    std::atomic<uint64_t> orders_failed_{0};
};

class AuditAgent final : public DeclarativeAgentRunner {
public:
    using DeclarativeAgentRunner::DeclarativeAgentRunner;
    AgentRole role() const override { return AgentRole::Audit; }
    void run_step(AgentMessage message) override;
    void log_event(std::string source, std::string event_type, std::string details);
    std::vector<kelvo_llm::AuditEntry> entries() const;

private:
    mutable std::mutex mu_;
    std::vector<kelvo_llm::AuditEntry> entries_;
};

}  // namespace kelvo_llm::swarm
