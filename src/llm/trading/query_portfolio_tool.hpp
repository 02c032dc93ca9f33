// Read-only: the back end's portfolio (balance and positions), optionally narrowed to one symbol's positions.
#pragma once

#include "llm/tools.hpp"
#include "llm/trading/backend.hpp"

#include <memory>

namespace kelvo_llm::trading {

class QueryPortfolioTool final : public kelvo_llm::Tool {
public:
    explicit QueryPortfolioTool(std::shared_ptr<TradingBackend> backend) : backend_(std::move(backend)) {}

    std::string name() const override { return "query_portfolio"; }
    std::string description() const override { return "查询账户:返回余额与持仓,可用 symbol 只看某一交易对的持仓。"; }
    nlohmann::ordered_json parameters_schema() const override;
    // Arguments that cannot be read mean "no filter".
    kelvo_net::Task<ToolResult> execute(std::string_view arguments) override;

private:
    std::shared_ptr<TradingBackend> backend_;
};

}  // namespace kelvo_llm::trading
