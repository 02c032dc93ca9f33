// The default policy: low confidence is rejected, an exhausted budget breaks the circuit, the red zone needs high
// confidence; a task proceeds while it is under its step and token limits.
#pragma once

#include "harness/policy.hpp"

namespace kelvo_harness {

class DefaultPolicy final : public HarnessPolicy {
public:
    explicit DefaultPolicy(HarnessConfig config) : config_(config) {}
    AdjudicationVerdict adjudicate(const AgentIntent& intent, const TaskContext& ctx) const override;
    bool can_proceed(const TaskContext& ctx) const override;

private:
    HarnessConfig config_;
};

}  // namespace kelvo_harness
