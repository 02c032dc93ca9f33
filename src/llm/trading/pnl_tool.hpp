// Read-only: each position's unrealised profit and loss with its percentage, and their total.
#pragma once

#include "llm/tools.hpp"
#include "llm/trading/backend.hpp"

#include <memory>

namespace kelvo_llm::trading {

struct PositionPnl {
    std::string symbol;
    double quantity = 0.0;
    double entry_price = 0.0;
    double unrealized_pnl = 0.0;
    double unrealized_pnl_pct = 0.0;
};

struct PnlSnapshot {
    std::vector<PositionPnl> positions;
    double total_unrealized_pnl = -0.0;
    int64_t as_of_ms = 0;
};

// pnl / (entry × |quantity|) × 100, or 0 when the entry price is 0; the total starts from -0.0.
PnlSnapshot pnl_of(const std::vector<PositionSnapshot>& positions, int64_t as_of_ms);
std::string write(const PnlSnapshot& s);

class GetPnlTool final : public kelvo_llm::Tool {
public:
    explicit GetPnlTool(std::shared_ptr<TradingBackend> backend) : backend_(std::move(backend)) {}

    std::string name() const override { return "get_pnl"; }
    std::string description() const override { return "查询盈亏:返回各持仓的未实现盈亏、百分比与合计,可用 symbol 过滤。"; }
    nlohmann::ordered_json parameters_schema() const override;
    kelvo_net::Task<ToolResult> execute(std::string_view arguments) override;

private:
    std::shared_ptr<TradingBackend> backend_;
};

}  // namespace kelvo_llm::trading
