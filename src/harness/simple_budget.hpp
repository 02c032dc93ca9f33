// Token budget: a lock-free running total placed in zones by its share of the budget; reaching the budget trips the
// guard's own breaker, which then stays open for the guard's life.
#pragma once

#include "harness/circuit_breaker.hpp"
#include "harness/policy.hpp"

#include <atomic>

namespace kelvo_harness {

class SimpleBudgetGuard final : public BudgetGuard {
public:
    explicit SimpleBudgetGuard(HarnessConfig config) : breaker_(BreakerConfig{}), config_(config), total_(config.total_budget) {}
    BudgetZone consume(uint64_t tokens, std::string_view model) override;
    bool is_circuit_break() const override { return breaker_.is_open(); }
    BudgetSnapshot snapshot() const override;

private:
    BudgetZone zone_of(uint64_t used) const;

    CircuitBreaker breaker_;
    HarnessConfig config_;
    uint64_t total_;
    std::atomic<uint64_t> used_{0};
};

}  // namespace kelvo_harness
