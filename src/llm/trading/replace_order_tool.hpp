// Replaces an order the back end holds, by id, with a new request checked against the risk limits.
#pragma once

#include "llm/tools.hpp"
#include "llm/trading/backend.hpp"
#include "llm/trading/metrics.hpp"
#include "llm/trading/safety.hpp"

#include <memory>

namespace kelvo_llm::trading {

class ReplaceOrderTool final : public kelvo_llm::Tool {
public:
    ReplaceOrderTool(std::shared_ptr<TradingBackend> backend, RiskLimits risk);
    void set_metrics(std::shared_ptr<TradingMetrics> metrics) { metrics_ = std::move(metrics); }

    std::string name() const override { return "replace_order"; }
    std::string description() const override { return "改单:按 order_id 用新的下单请求 new_req 替换一笔订单,新请求需通过风控。"; }
    nlohmann::ordered_json parameters_schema() const override;
    kelvo_net::Task<ToolResult> execute(std::string_view arguments) override;

private:
    RiskLimits risk_;
    std::shared_ptr<TradingBackend> backend_;
    std::shared_ptr<TradingMetrics> metrics_;
};

}  // namespace kelvo_llm::trading
