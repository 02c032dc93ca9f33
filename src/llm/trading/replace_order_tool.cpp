/*
 * Replaces an order the back end holds. The tool reads the order id and the new request, checks
 * the new request against the risk limits using current positions, and then asks the back end to
 * replace the order. Risk blocks and replace outcomes are recorded under the fixed mode label
 * direct.
 */
#include "llm/trading/replace_order_tool.hpp"

namespace kelvo_llm::trading {

ReplaceOrderTool::ReplaceOrderTool(std::shared_ptr<TradingBackend> backend, RiskLimits risk)
    : risk_(std::move(risk)), backend_(std::move(backend)) {}

nlohmann::ordered_json ReplaceOrderTool::parameters_schema() const {
    return {{"type", "object"},
            {"properties", {{"order_id", {{"type", "string"}}}, {"new_req", {{"type", "object"}}}}},
            {"required", nlohmann::ordered_json::array({"order_id", "new_req"})}};
}

kelvo_net::Task<ToolResult> ReplaceOrderTool::execute(std::string_view arguments) {
    auto parsed = read_replace_order_args(arguments);
    if (auto* e = std::get_if<ReadError>(&parsed)) co_return ToolError::invalid_arguments(e->message);
    const auto& args = std::get<ReplaceOrderArgs>(parsed);
    auto positions = co_await backend_->get_positions();
    if (auto* e = std::get_if<TradingError>(&positions)) {
        co_return ToolError::execution_failed("position fetch failed: " + e->display());
    }
    // Only the static limits apply here; no gate or daily count is consulted for a replacement.
    if (auto refusal = risk_.check(args.new_req, std::get<std::vector<PositionSnapshot>>(positions))) {
        if (metrics_) metrics_->record_risk_block(rule_of(refusal->display()), "direct");
        co_return ToolError::execution_failed("risk check failed: " + refusal->display());
    }
    auto result = co_await backend_->replace_order(args.order_id, args.new_req);
    if (auto* e = std::get_if<TradingError>(&result)) {
        // A back-end failure is recorded with the status Error, so failed replacements appear in
        // the same metric as acknowledged ones.
        if (metrics_) metrics_->record_replace("Error", "direct");
        co_return ToolError::execution_failed("backend replace failed: " + e->display());
    }
    const auto& ack = std::get<OrderAck>(result);
    // Successful replacements are recorded with whatever status text the back end returned.
    if (metrics_) metrics_->record_replace(ack.status, "direct");
    co_return write(ack);
}

}  // namespace kelvo_llm::trading
