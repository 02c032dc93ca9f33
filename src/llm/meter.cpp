/*
 * Implements the meter. `complete` forwards to the owned back end and records a successful
 * response's usage at zero cost. `record` adds to the relaxed atomic counters, `report` copies
 * them into a snapshot, and `reset` zeroes them. Each counter is loaded separately, so a report
 * taken while records run may mix parts of different calls.
 */
#include "llm/meter.hpp"

namespace kelvo_llm::meter {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

TokenMeter::TokenMeter(std::string model, std::optional<TokenBudget> budget, float warn_threshold,
                       std::unique_ptr<LLMBackend> backend)
    : budget_(budget), warn_threshold_(warn_threshold), model_(std::move(model)), backend_(std::move(backend)) {}

kelvo_net::Task<LLMResult> TokenMeter::complete(const std::vector<Message>& messages) {
    LLMResult result = co_await backend_->complete(messages);
    // An error result is neither counted as a call nor charged any tokens.
    if (auto* response = std::get_if<LLMResponse>(&result)) record(response->usage, 0.0);
    co_return result;
}

void TokenMeter::record(const TokenUsage& usage, double cost_usd) {
    input_tokens_.fetch_add(usage.prompt_tokens, kRelaxed);
    output_tokens_.fetch_add(usage.completion_tokens, kRelaxed);
    calls_.fetch_add(1, kRelaxed);
    double cost = cost_usd_.load(kRelaxed);
    // A failed exchange reloads `cost` with the current total, so a concurrent addition is kept
    // and never overwritten; 0.5 plus 0.25 stores 0.75.
    while (!cost_usd_.compare_exchange_weak(cost, cost + cost_usd, kRelaxed)) {
    }
}

MeterReport TokenMeter::report() const {
    MeterReport r;
    r.input_tokens = input_tokens_.load(kRelaxed);
    r.output_tokens = output_tokens_.load(kRelaxed);
    r.total_tokens = r.input_tokens + r.output_tokens;
    // Unsigned addition wraps on overflow: input UINT64_MAX plus output 1 gives 0, which is below
    // input, so the total is reported as UINT64_MAX.
    if (r.total_tokens < r.input_tokens) r.total_tokens = UINT64_MAX;  // saturates
    r.call_count = calls_.load(kRelaxed);
    r.estimated_cost_usd = cost_usd_.load(kRelaxed);
    // The comparison is strict and per side: with max_input_tokens 0, a single input token already
    // counts as over budget; with no budget, the result is false.
    r.over_budget = budget_ && (r.input_tokens > budget_->max_input_tokens || r.output_tokens > budget_->max_output_tokens);
    return r;
}

void TokenMeter::reset() {
    input_tokens_.store(0, kRelaxed);
    output_tokens_.store(0, kRelaxed);
    calls_.store(0, kRelaxed);
    cost_usd_.store(0.0, kRelaxed);
}

}  // namespace kelvo_llm::meter
