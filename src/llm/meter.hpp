// A token and cost meter over one chat back end: counters of input and output tokens, calls and estimated cost in
// US dollars, with an optional token budget. The counters are relaxed atomics, so a shared meter is read and reset
// without a lock.
#pragma once

#include "llm/backend.hpp"
#include "net/task.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_llm::meter {

struct TokenBudget {
    uint64_t max_input_tokens = 0;
    uint64_t max_output_tokens = 0;
};

struct MeterReport {
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t total_tokens = 0;
    uint64_t call_count = 0;
    double estimated_cost_usd = 0.0;
    bool over_budget = false;
};

class TokenMeter {
public:
    TokenMeter(std::string model, std::optional<TokenBudget> budget, float warn_threshold,
               std::unique_ptr<LLMBackend> backend);

    // One completion through the inner back end; a successful one is recorded (no cost: the meter has no price
    // table of its own).
    kelvo_net::Task<LLMResult> complete(const std::vector<Message>& messages);
    // Adds one call with its usage and cost.
    void record(const TokenUsage& usage, double cost_usd);
    MeterReport report() const;
    void reset();

    const std::string& model() const { return model_; }
    const std::optional<TokenBudget>& budget() const { return budget_; }
    float warn_threshold() const { return warn_threshold_; }

private:
    std::optional<TokenBudget> budget_;
    float warn_threshold_;
    std::string model_;
    std::unique_ptr<LLMBackend> backend_;
    std::atomic<uint64_t> input_tokens_{0};
    std::atomic<uint64_t> output_tokens_{0};
    std::atomic<uint64_t> calls_{0};
    std::atomic<double> cost_usd_{0.0};
};

}  // namespace kelvo_llm::meter
