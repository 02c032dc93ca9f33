/*
 * Keeps a running token count, places it in a zone by its share of the budget, and trips an
 * internal breaker once the budget is reached. snapshot reads the same count and prices it.
 */
#include "harness/simple_budget.hpp"

namespace kelvo_harness {

const char* zone_text(BudgetZone z) {
    switch (z) {
        case BudgetZone::Green: return "green";
        case BudgetZone::Yellow: return "yellow";
        case BudgetZone::Red: return "red";
        case BudgetZone::CircuitBreak: return "circuit_break";
    }
    return "green";
}

// With a total of 100000: 79999 is green, 80000 yellow, 95000 red and 100000 circuit_break; with a
// zero total, 0 of 0 is NaN, fails every comparison and reads green.
BudgetZone SimpleBudgetGuard::zone_of(uint64_t used) const {
    const double ratio = double(used) / double(total_);
    if (ratio >= 1.0) return BudgetZone::CircuitBreak;
    if (ratio >= config_.red_threshold) return BudgetZone::Red;
    if (ratio >= config_.yellow_threshold) return BudgetZone::Yellow;
    return BudgetZone::Green;
}

BudgetZone SimpleBudgetGuard::consume(uint64_t tokens, std::string_view) {
    // Saturating add: a total that wrapped would read as a fresh budget.
    uint64_t prev = used_.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        // A failed exchange reloads prev, so under contention each caller adds its tokens exactly
        // once.
        next = prev > UINT64_MAX - tokens ? UINT64_MAX : prev + tokens;
    } while (!used_.compare_exchange_weak(prev, next, std::memory_order_relaxed));
    BudgetZone zone = zone_of(next);
    // Each consume at or past the budget trips again; nothing here resets breaker_, so
    // is_circuit_break stays true.
    if (zone == BudgetZone::CircuitBreak) breaker_.trip();
    return zone;
}

BudgetSnapshot SimpleBudgetGuard::snapshot() const {
    const uint64_t used = used_.load(std::memory_order_relaxed);
    // Cost is a flat 0.00001 per token whatever the model: 50000 tokens price at 0.5.
    return BudgetSnapshot{total_, used, double(used) * 0.00001, zone_of(used)};
}

}  // namespace kelvo_harness
