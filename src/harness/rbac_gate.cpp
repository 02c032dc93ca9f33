/*
 * Decides whether a role may use a tool in two steps: permission from the role table first, then
 * the approval set. A denial's reason names the role and the tool. The params argument is ignored,
 * and record_call does nothing.
 */
#include "harness/rbac_gate.hpp"

namespace kelvo_harness {

RBACToolGate RBACToolGate::defaults() {
    return RBACToolGate({{"market", {"query_market", "analyze_trend"}},
                         {"execution", {"place_order", "cancel_order"}},
                         {"risk", {"check_risk", "query_portfolio"}}},
                        {"place_order"});
}

GateDecision RBACToolGate::check(std::string_view tool, std::string_view role, const kelvo_core::json::JsonValue&) const {
    using K = GateDecision::Kind;
    // Views are copied into strings because both tables are keyed by std::string; under the
    // defaults, role "risk" asking for "place_order" is denied.
    auto entry = role_permissions_.find(std::string(role));
    // Fail closed: a role the table does not name may use nothing.
    if (entry == role_permissions_.end() || !entry->second.count(std::string(tool)))
        return {K::Denied, "角色 " + std::string(role) + " 无权使用工具 " + std::string(tool)};
    // Reached only for a permitted tool, so under the defaults "execution" gets NeedsApproval for
    // "place_order" and Allowed for "cancel_order".
    if (approval_required_.count(std::string(tool))) return {K::NeedsApproval, {}};
    return {K::Allowed, {}};
}

}  // namespace kelvo_harness
