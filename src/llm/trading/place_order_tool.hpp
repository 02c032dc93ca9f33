// The place-order tool: reads an order request from the model's JSON text, checks it against the current positions
// and the risk limits, and hands it to the strategy of the tool's mode: dry run (nothing is sent), two-phase (a
// first call parks the order behind a confirmation token, a second call carrying the token places it) or direct.
#pragma once

#include "llm/tools.hpp"
#include "llm/trading/backend.hpp"
#include "llm/trading/metrics.hpp"
#include "llm/trading/safety.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kelvo_llm::trading {

enum class ExecutionMode { DryRun, TwoPhase, Direct };
const char* mode_text(ExecutionMode m);

struct PendingOrder {
    PlaceOrderArgs request;
    std::string token;
};

class PlaceOrderTool final : public kelvo_llm::Tool {
public:
    PlaceOrderTool(std::shared_ptr<TradingBackend> backend, ExecutionMode mode, RiskLimits risk,
                   std::shared_ptr<DailyCounter> daily);

    void set_metrics(std::shared_ptr<TradingMetrics> metrics) { metrics_ = std::move(metrics); }

    std::string name() const override { return "place_order"; }
    std::string description() const override;
    nlohmann::ordered_json parameters_schema() const override;
    kelvo_net::Task<ToolResult> execute(std::string_view arguments) override;

    // The three safety steps (the strategies call them).
    std::optional<ToolError> check_gate_or_record();
    std::optional<ToolError> check_daily_or_record();
    void record_risk_block_metric(const TradingError& e);

    ExecutionMode mode() const { return mode_; }
    const char* mode_label() const { return mode_text(mode_); }
    TradingBackend& backend() { return *backend_; }
    const RiskLimits& risk() const { return risk_; }
    DailyCounter& daily() { return *daily_; }
    TradingMetrics* metrics() { return metrics_.get(); }

    // The pending orders of the two-phase mode, each step under the lock.
    void park(PendingOrder order);
    std::optional<PendingOrder> take(const std::string& token);
    size_t pending_count() const;

private:
    RiskLimits risk_;
    std::shared_ptr<TradingBackend> backend_;
    std::shared_ptr<DailyCounter> daily_;
    std::shared_ptr<RiskGate> gate_;
    mutable std::mutex pending_mu_;
    std::unordered_map<std::string, PendingOrder> pending_;
    std::shared_ptr<TradingMetrics> metrics_;
    ExecutionMode mode_;
};

}  // namespace kelvo_llm::trading
