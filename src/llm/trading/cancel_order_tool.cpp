/*
 * Carries out the cancel_order tool: it reads the order id, charges the daily cancel count when a
 * limit is set, asks the back end to cancel, and turns the reply or any failure into the tool's
 * result. Metrics are recorded only when a collector has been attached.
 */
#include "llm/trading/cancel_order_tool.hpp"

namespace kelvo_llm::trading {

CancelOrderTool::CancelOrderTool(std::shared_ptr<TradingBackend> backend, RiskLimits risk,
                                 std::shared_ptr<DailyCounter> daily_cancels)
    : risk_(std::move(risk)), backend_(std::move(backend)), daily_(std::move(daily_cancels)) {}

nlohmann::ordered_json CancelOrderTool::parameters_schema() const {
    return {{"type", "object"},
            {"properties", {{"order_id", {{"type", "string"}}}}},
            {"required", nlohmann::ordered_json::array({"order_id"})}};
}

kelvo_net::Task<ToolResult> CancelOrderTool::execute(std::string_view arguments) {
    auto parsed = read_cancel_order_args(arguments);
    if (auto* e = std::get_if<ReadError>(&parsed)) co_return ToolError::invalid_arguments(e->message);
    const std::string& id = std::get<CancelOrderArgs>(parsed).order_id;
    // The counter is bumped before the back end is called, so a cancel that the back end then
    // refuses still uses up one of the day's allowance.
    if (risk_.max_daily_cancels) {
        if (auto refusal = daily_->increment_and_check(*risk_.max_daily_cancels)) {
            if (metrics_) metrics_->record_risk_block(RiskRule::MaxDailyCancels, "direct");
            co_return ToolError::execution_failed("risk check failed: " + refusal->display());
        }
    }
    auto result = co_await backend_->cancel_order(id);
    if (auto* e = std::get_if<TradingError>(&result)) {
        // Back-end failures are counted under status "Error". The mode label is always "direct"
        // here.
        if (metrics_) metrics_->record_cancel("Error", "direct");
        co_return ToolError::execution_failed("backend cancel failed: " + e->display());
    }
    const auto& ack = std::get<OrderAck>(result);
    if (metrics_) metrics_->record_cancel(ack.status, "direct");
    co_return write(ack);
}

}  // namespace kelvo_llm::trading
