// The harness bridge: an optional policy, tool gate and budget guard behind shared handles. Absent components give
// permissive answers (the zero-intrusion mode); present ones judge. Intent and context texts that are not JSON
// objects are refused, never approved.
#pragma once

#include "harness/policy.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo_harness {

class HarnessBridge {
public:
    static HarnessBridge none() { return {}; }
    static HarnessBridge with_defaults(const HarnessConfig& config);

    bool is_active() const { return policy_ || tool_gate_ || budget_; }
    // "approved", "rejected: {reason}", "need_revision: {reason}" or "circuit_break".
    std::string adjudicate(std::string_view intent_json, std::string_view ctx_json) const;
    bool can_proceed(std::string_view ctx_json) const;
    // "allowed", "denied: {reason}" or "needs_approval".
    std::string check_tool(std::string_view tool, std::string_view agent, std::string_view params_json) const;
    void record_tool_call(std::string_view tool, std::string_view agent, std::string_view params_json,
                          std::string_view result) const;
    BudgetZone consume_tokens(uint64_t tokens, std::string_view model) const;
    std::optional<BudgetSnapshot> budget_snapshot() const;
    bool is_circuit_break() const;

private:
    std::shared_ptr<HarnessPolicy> policy_;
    std::shared_ptr<ToolGate> tool_gate_;
    std::shared_ptr<BudgetGuard> budget_;
};

}  // namespace kelvo_harness
