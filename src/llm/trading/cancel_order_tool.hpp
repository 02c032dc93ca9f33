// Cancels an order the back end holds, by id, under a daily cancel limit.
#pragma once

#include "llm/tools.hpp"
#include "llm/trading/backend.hpp"
#include "llm/trading/metrics.hpp"
#include "llm/trading/safety.hpp"

#include <memory>

namespace kelvo_llm::trading {

// Holds a shared daily counter and an optional metrics collector. The counter is consulted only
// when risk_.max_daily_cancels is set.
class CancelOrderTool final : public kelvo_llm::Tool {
public:
    CancelOrderTool(std::shared_ptr<TradingBackend> backend, RiskLimits risk,
                    std::shared_ptr<DailyCounter> daily_cancels);
    // Without a collector, execute records nothing.
    void set_metrics(std::shared_ptr<TradingMetrics> metrics) { metrics_ = std::move(metrics); }

    std::string name() const override { return "cancel_order"; }
    std::string description() const override { return "撤单:按 order_id 撤销一笔订单,受单日撤单上限约束。"; }
    nlohmann::ordered_json parameters_schema() const override;
    kelvo_net::Task<ToolResult> execute(std::string_view arguments) override;

    // Dereferences daily_, so the tool must have been built with a non-null counter.
    DailyCounter& daily() { return *daily_; }

private:
    RiskLimits risk_;
    std::shared_ptr<TradingBackend> backend_;
    // Shared ownership lets other holders of the same counter see and add to one count.
    std::shared_ptr<DailyCounter> daily_;
    std::shared_ptr<TradingMetrics> metrics_;
};

}  // namespace kelvo_llm::trading
