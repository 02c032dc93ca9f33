// The harness's three judges and their answers: a policy over an agent's intent and its task, a tool gate per role,
// and a token budget with zones. Every outcome is a value; nothing here fails or throws.
#pragma once

#include "core/json/json.hpp"
#include "harness/records.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo_harness {

struct HarnessConfig {
    uint64_t total_budget = 100000;  // tokens a task may consume
    double yellow_threshold = 0.8;   // used/total ratio from which the zone is Yellow
    double red_threshold = 0.95;     // ... Red
    uint32_t max_steps = 50;
};

struct AdjudicationVerdict {
    enum class Kind { Approved, Rejected, NeedRevision, CircuitBreak };
    Kind kind = Kind::Approved;
    std::string reason;  // Rejected, NeedRevision
};

enum class BudgetZone : uint8_t { Green = 0, Yellow = 1, Red = 2, CircuitBreak = 3 };
const char* zone_text(BudgetZone z);  // "green", "yellow", "red", "circuit_break"

struct BudgetSnapshot {
    uint64_t total_budget = 0;
    uint64_t tokens_used = 0;
    double cost_usd = 0.0;
    BudgetZone zone = BudgetZone::Green;
};

struct GateDecision {
    enum class Kind { Allowed, Denied, NeedsApproval };
    Kind kind = Kind::Allowed;
    std::string reason;  // Denied
};

// Implementations are shared between threads through reference-counted handles.
class HarnessPolicy {
public:
    virtual ~HarnessPolicy() = default;
    virtual AdjudicationVerdict adjudicate(const AgentIntent& intent, const TaskContext& ctx) const = 0;
    virtual bool can_proceed(const TaskContext& ctx) const = 0;
};

class ToolGate {
public:
    virtual ~ToolGate() = default;
    virtual GateDecision check(std::string_view tool, std::string_view role, const kelvo_core::json::JsonValue& params) const = 0;
    virtual void record_call(std::string_view tool, std::string_view role, const kelvo_core::json::JsonValue& params,
                             std::string_view result) const = 0;
};

class BudgetGuard {
public:
    virtual ~BudgetGuard() = default;
    virtual BudgetZone consume(uint64_t tokens, std::string_view model) = 0;
    virtual bool is_circuit_break() const = 0;
    virtual BudgetSnapshot snapshot() const = 0;
};

}  // namespace kelvo_harness
