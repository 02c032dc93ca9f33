// Role-based tool gate: each role may use the tools of its entry; a role without an entry may use none; tools in
// the approval set need approval. Read-only after construction.
#pragma once

#include "harness/policy.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kelvo_harness {

class RBACToolGate final : public ToolGate {
public:
    RBACToolGate(std::unordered_map<std::string, std::unordered_set<std::string>> role_permissions,
                 std::unordered_set<std::string> approval_required)
        : role_permissions_(std::move(role_permissions)), approval_required_(std::move(approval_required)) {}
    // market: query_market, analyze_trend; execution: place_order, cancel_order; risk: check_risk,
    // query_portfolio; place_order needs approval.
    static RBACToolGate defaults();

    GateDecision check(std::string_view tool, std::string_view role, const kelvo_core::json::JsonValue& params) const override;
    void record_call(std::string_view, std::string_view, const kelvo_core::json::JsonValue&, std::string_view) const override {}

private:
    std::unordered_map<std::string, std::unordered_set<std::string>> role_permissions_;
    std::unordered_set<std::string> approval_required_;
};

}  // namespace kelvo_harness
