/*
 * Fetches the back end's portfolio, keeps only the given symbol's positions when a filter is
 * present, and writes balance and positions as JSON.
 */
#include "llm/trading/query_portfolio_tool.hpp"

namespace kelvo_llm::trading {

nlohmann::ordered_json QueryPortfolioTool::parameters_schema() const {
    return {{"type", "object"}, {"properties", {{"symbol", {{"type", nlohmann::ordered_json::array({"string", "null"})}}}}}};
}

kelvo_net::Task<ToolResult> QueryPortfolioTool::execute(std::string_view arguments) {
    std::optional<std::string> symbol = read_symbol_filter(arguments, "QueryPortfolioArgs");
    auto result = co_await backend_->get_portfolio();
    if (auto* e = std::get_if<TradingError>(&result)) co_return ToolError::execution_failed(e->display());
    auto& portfolio = std::get<PortfolioSnapshot>(result);
    // Only the positions are narrowed; the balance is always written whole.
    if (symbol) std::erase_if(portfolio.positions, [&](const PositionSnapshot& p) { return p.symbol != *symbol; });
    co_return write(portfolio);
}

}  // namespace kelvo_llm::trading
