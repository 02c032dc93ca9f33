/*
 * The steps of the swarm's four agents. RiskAgent answers a TradeOrder with a RiskSignal;
 * ExecutionAgent places a TradeOrder through an optional place_order tool on its own runtime and
 * answers with a TradeResult. AuditAgent appends each signal or result it sees to a log guarded by
 * a mutex. Each step returns the status to Idle after a message and sets Failed on Shutdown;
 * MarketAgent does only that.
 */
#include "llm/swarm/agents.hpp"

#include "core/text/float_text.hpp"
#include "net/asio.hpp"

#include <cmath>

namespace kelvo_llm::swarm {

namespace types = kelvo_llm::trading;

void MarketAgent::run_step(AgentMessage message) {
    set_status(std::holds_alternative<Shutdown>(message.content) ? AgentStatus::Failed : AgentStatus::Idle);
}

// The notional is quantity × price, with a missing price counted as 0, so an order without a price
// never exceeds the limit. For example, 10 × 150.0 = 1500 against a limit of 1000 is a violation.
// Writing the test as !(q > 0) also rejects a NaN quantity.
RiskSignal RiskAgent::check_order_risk(const TradeOrder& order) const {
    RiskSignal s;
    s.symbol = order.symbol;
    double notional = order.quantity * order.price.value_or(0.0);
    if (notional > notional_limit_)
        s.violations.push_back("Order notional " + kelvo_core::text::display(notional) + " exceeds limit " +
                               kelvo_core::text::display(notional_limit_));
    if (!(order.quantity > 0.0)) s.violations.push_back("Order quantity must be positive");
    s.approved = s.violations.empty();
    s.risk_score = s.approved ? 0.1 : 0.9;
    return s;
}

// Only a TradeOrder gets a reply; every other message changes the status and nothing else.
void RiskAgent::run_step(AgentMessage message) {
    set_status(AgentStatus::Thinking);
    if (auto* order = std::get_if<TradeOrder>(&message.content)) {
        RiskSignal s = check_order_risk(*order);
        send_reply(AgentMessage::reply(message, id(), std::move(s)));
        assessments_.fetch_add(1);
        set_status(AgentStatus::Idle);
        return;
    }
    set_status(std::holds_alternative<Shutdown>(message.content) ? AgentStatus::Failed : AgentStatus::Idle);
}

ExecutionAgent::ExecutionAgent(std::string id, MessageReceiver inbox, MessageSender outbox,
                               std::optional<ExecutionTools> tools)
    : DeclarativeAgentRunner(std::move(id), std::move(inbox), std::move(outbox)), tools_(std::move(tools)) {
    // The runtime exists only when a place_order tool does, and place uses it only on that path.
    if (tools_ && tools_->place_order) runtime_ = std::make_unique<kelvo_net::Runtime>();
}

ExecutionAgent::~ExecutionAgent() = default;

// "market" is matched case-insensitively over ASCII letters; any other text, unknown values
// included, becomes a limit order. Time in force is always GTC.
types::PlaceOrderArgs ExecutionAgent::to_place_args(const TradeOrder& order) {
    types::PlaceOrderArgs a;
    a.symbol = order.symbol;
    a.side = order.side;
    std::string lowered = order.order_type;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    a.order_type = lowered == "market" ? types::OrderKind::Market : types::OrderKind::Limit;
    a.quantity = order.quantity;
    a.price = order.price;
    a.time_in_force = kelvo_llm::TimeInForce::GTC;
    return a;
}

// Without a tool, each order reports success as "order_n". With one, an exception from the run
// becomes an execution failure, and failures count in orders_failed_ with id "failed_n". A
// "Pending" acknowledgement still counts as accepted but reports no success.
TradeResult ExecutionAgent::place(const TradeOrder& order, uint64_t n) {
    if (!tools_ || !tools_->place_order) return TradeResult{"order_" + std::to_string(n), true, std::nullopt};
    std::string args = types::write(to_place_args(order));
    ToolResult r = [&]() -> ToolResult {
        try {
            return kelvo_net::block_on(*runtime_, tools_->place_order->execute(args));
        } catch (const std::exception& e) {
            return ToolError::execution_failed(e.what());
        }
    }();
    if (auto* err = std::get_if<ToolError>(&r)) {
        orders_failed_.fetch_add(1);
        return TradeResult{"failed_" + std::to_string(n), false, err->display()};
    }
    auto ack = types::read_order_ack(std::get<std::string>(r));
    if (auto* bad = std::get_if<types::ReadError>(&ack)) {
        orders_failed_.fetch_add(1);
        return TradeResult{"failed_" + std::to_string(n), false, "工具执行失败: " + bad->message};
    }
    auto& a = std::get<types::OrderAck>(ack);
    orders_accepted_.fetch_add(1);
    // A two-phase acknowledgement only parks the order: nothing has been placed yet.
    if (a.status == "Pending") return TradeResult{a.order_id, false, std::string("order awaits confirmation")};
    return TradeResult{a.order_id, true, std::nullopt};
}

void ExecutionAgent::run_step(AgentMessage message) {
    set_status(AgentStatus::Thinking);
    if (auto* order = std::get_if<TradeOrder>(&message.content)) {
        set_status(AgentStatus::Executing);
        // Numbering starts at 1, so the first order is n = 1 and gets "order_1" or "failed_1".
        uint64_t n = orders_received_.fetch_add(1) + 1;
        TradeResult result = place(*order, n);
        set_status(AgentStatus::Idle);
        // The status is already Idle while send_reply waits for outbox room. results_sent_ counts
        // the attempt even when a closed outbox drops the reply.
        send_reply(AgentMessage::reply(message, id(), std::move(result)));
        results_sent_.fetch_add(1);
        set_status(AgentStatus::Idle);
        return;
    }
    set_status(std::holds_alternative<Shutdown>(message.content) ? AgentStatus::Failed : AgentStatus::Idle);
}

void AuditAgent::log_event(std::string source, std::string event_type, std::string details) {
    std::lock_guard<std::mutex> g(mu_);
    // The timestamp is taken while the mutex is held, at logging time.
    entries_.push_back(kelvo_llm::AuditEntry{std::move(source), std::move(event_type), std::move(details), unix_seconds()});
}

// Returns a copy, so callers iterate without holding the lock.
std::vector<kelvo_llm::AuditEntry> AuditAgent::entries() const {
    std::lock_guard<std::mutex> g(mu_);
    return entries_;
}

// Message kinds other than these four are ignored but still return the status to Idle. Violations
// are written as a bracketed, comma-separated list of quoted strings.
void AuditAgent::run_step(AgentMessage message) {
    set_status(AgentStatus::Thinking);
    const auto& c = message.content;
    if (auto* s = std::get_if<MarketSignal>(&c)) {
        log_event(message.from, "MarketAnalysis", s->symbol + ": " + s->reasoning);
    } else if (auto* r = std::get_if<RiskSignal>(&c)) {
        std::string v = "[";
        for (size_t i = 0; i < r->violations.size(); ++i) {
            if (i) v += ", ";
            v += kelvo_core::text::debug_quoted(r->violations[i]);
        }
        v += "]";
        log_event(message.from, "RiskAssessment",
                  r->symbol + ": approved=" + kelvo_core::text::boolean(r->approved) + ", violations=" + v);
    } else if (auto* t = std::get_if<TradeResult>(&c)) {
        log_event(message.from, "ExecutionResult",
                  "order_id=" + t->order_id + ", success=" + kelvo_core::text::boolean(t->success));
    } else if (std::holds_alternative<Shutdown>(c)) {
        log_event("system", "Shutdown", "AuditAgent shutting down");
        set_status(AgentStatus::Failed);
        return;
    }
    set_status(AgentStatus::Idle);
}

}  // namespace kelvo_llm::swarm
