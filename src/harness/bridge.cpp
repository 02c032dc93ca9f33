/*
 * Turns the harness components into plain string and value answers for callers that pass JSON
 * text. Each method first checks for its component and answers permissively when it is absent
 * (approved, allowed, may proceed, green). The exception is unreadable intent or context JSON,
 * which is refused. with_defaults wires a policy, an RBAC tool gate and a budget guard from one
 * config, and copies of a bridge share those components through shared pointers.
 */
#include "harness/bridge.hpp"

#include "harness/default_policy.hpp"
#include "harness/rbac_gate.hpp"
#include "harness/simple_budget.hpp"

#include <nlohmann/json.hpp>

namespace kelvo_harness {

using kelvo_core::json::JsonValue;

HarnessBridge HarnessBridge::with_defaults(const HarnessConfig& config) {
    HarnessBridge b;
    b.policy_ = std::make_shared<DefaultPolicy>(config);
    b.tool_gate_ = std::make_shared<RBACToolGate>(RBACToolGate::defaults());
    b.budget_ = std::make_shared<SimpleBudgetGuard>(config);
    return b;
}

std::string HarnessBridge::adjudicate(std::string_view intent_json, std::string_view ctx_json) const {
    if (!policy_) return "approved";
    // Input the harness cannot read is refused: unreadable text must never pass as an approval.
    JsonValue intent = JsonValue::parse_or_null(intent_json);
    // Anything but a JSON object is refused here, including a well-formed array or number.
    if (!intent.get().is_object()) return "rejected: 意图无法解析";
    JsonValue ctx = JsonValue::parse_or_null(ctx_json);
    if (!ctx.get().is_object()) return "rejected: 上下文无法解析";
    AdjudicationVerdict v = policy_->adjudicate(AgentIntent::from_json(intent.get()), TaskContext::from_json(ctx.get()));
    switch (v.kind) {
        case AdjudicationVerdict::Kind::Approved: return "approved";
        case AdjudicationVerdict::Kind::Rejected: return "rejected: " + v.reason;
        case AdjudicationVerdict::Kind::NeedRevision: return "need_revision: " + v.reason;
        case AdjudicationVerdict::Kind::CircuitBreak: return "circuit_break";
    }
    // Reached only for a kind outside the four listed, which then gets the most restrictive
    // answer.
    return "circuit_break";
}

bool HarnessBridge::can_proceed(std::string_view ctx_json) const {
    if (!policy_) return true;
    JsonValue ctx = JsonValue::parse_or_null(ctx_json);
    // Without a policy any context proceeds; with one, a context that is not an object stops.
    if (!ctx.get().is_object()) return false;
    return policy_->can_proceed(TaskContext::from_json(ctx.get()));
}

std::string HarnessBridge::check_tool(std::string_view tool, std::string_view agent, std::string_view params_json) const {
    if (!tool_gate_) return "allowed";
    // Params reach the gate as parsed, object or not, and the gate decides what a non-object
    // means.
    GateDecision d = tool_gate_->check(tool, agent, JsonValue::parse_or_null(params_json));
    switch (d.kind) {
        case GateDecision::Kind::Allowed: return "allowed";
        case GateDecision::Kind::Denied: return "denied: " + d.reason;
        case GateDecision::Kind::NeedsApproval: return "needs_approval";
    }
    // Reached only for a kind outside the three listed.
    return "needs_approval";
}

void HarnessBridge::record_tool_call(std::string_view tool, std::string_view agent, std::string_view params_json,
                                     std::string_view result) const {
    // Without a gate, calls are not recorded anywhere.
    if (tool_gate_) tool_gate_->record_call(tool, agent, JsonValue::parse_or_null(params_json), result);
}

BudgetZone HarnessBridge::consume_tokens(uint64_t tokens, std::string_view model) const {
    // Without a guard, every consumption reads Green and nothing is counted.
    return budget_ ? budget_->consume(tokens, model) : BudgetZone::Green;
}

std::optional<BudgetSnapshot> HarnessBridge::budget_snapshot() const {
    if (!budget_) return std::nullopt;
    return budget_->snapshot();
}

bool HarnessBridge::is_circuit_break() const { return budget_ && budget_->is_circuit_break(); }

}  // namespace kelvo_harness
