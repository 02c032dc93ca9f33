#include "harness/default_policy.hpp"

#include <cmath>

namespace kelvo_harness {

AdjudicationVerdict DefaultPolicy::adjudicate(const AgentIntent& intent, const TaskContext& ctx) const {
    using K = AdjudicationVerdict::Kind;
    // A confidence that is not a number is no confidence at all.
    if (!(intent.confidence >= 0.3)) return {K::Rejected, "置信度过低"};
    const double ratio = double(ctx.tokens_used) / double(config_.total_budget);
    if (ratio >= 1.0) return {K::CircuitBreak, {}};
    if (intent.confidence >= 0.8) return {K::Approved, {}};
    if (!(ratio >= config_.red_threshold)) return {K::Approved, {}};  // NaN (0 of 0) passes, as written
    return {K::NeedRevision, "红区需要高置信度"};
}

bool DefaultPolicy::can_proceed(const TaskContext& ctx) const {
    return ctx.step < config_.max_steps && ctx.tokens_used < config_.total_budget;
}

}  // namespace kelvo_harness
