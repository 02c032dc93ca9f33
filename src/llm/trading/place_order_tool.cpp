/*
 * Implements the place-order tool. execute reads the arguments, fetches the back end's positions,
 * runs the static risk check and then hands the request to the strategy of the tool's mode,
 * writing a successful acknowledgement as JSON text. The strategies call back into the gate and
 * daily-count checks, which record a metric whenever they refuse. They also call park and take,
 * which keep two-phase orders in a map keyed by confirmation token, each step under one mutex.
 */
#include "llm/trading/place_order_tool.hpp"

#include "llm/trading/place_order_strategy.hpp"

namespace kelvo_llm::trading {

// The text doubles as the metrics label returned by mode_label; the return after the switch covers
// a value outside the three enumerators.
const char* mode_text(ExecutionMode m) {
    switch (m) {
        case ExecutionMode::DryRun: return "dry_run";
        case ExecutionMode::TwoPhase: return "two_phase";
        case ExecutionMode::Direct: return "direct";
    }
    return "direct";
}

// With an AlwaysOpenGate, check_gate_or_record finds no reason and never refuses. metrics_ starts
// empty, so nothing is recorded until set_metrics is called.
PlaceOrderTool::PlaceOrderTool(std::shared_ptr<TradingBackend> backend, ExecutionMode mode,
                               RiskLimits risk, std::shared_ptr<DailyCounter> daily)
    : risk_(std::move(risk)),
      backend_(std::move(backend)),
      daily_(std::move(daily)),
      gate_(std::make_shared<AlwaysOpenGate>()),
      mode_(mode) {}

std::string PlaceOrderTool::description() const {
    return "下单:提交一笔订单(symbol、side、quantity,可选 order_type、price、stop_loss、take_profit、"
           "time_in_force、extras),先经过风控检查;两阶段模式下用 extras.confirm_token 确认挂起的订单。";
}

nlohmann::ordered_json PlaceOrderTool::parameters_schema() const {
    using J = nlohmann::ordered_json;
    J num = {{"type", "number"}};
    J opt_num = {{"type", J::array({"number", "null"})}};
    J props = {
        {"symbol", {{"type", "string"}, {"description", "交易对,如 BTC-USDT"}}},
        {"side", {{"type", "string"}, {"enum", J::array({"Buy", "Sell"})}}},
        {"quantity", num},
        {"order_type", {{"type", "string"}, {"enum", J::array({"Limit", "Market"})}}},
        {"price", opt_num},
        {"stop_loss", opt_num},
        {"take_profit", opt_num},
        {"time_in_force", {{"type", "string"}, {"enum", J::array({"GTC", "IOC", "FOK"})}}},
        {"extras", J::object()},
    };
    return J{{"type", "object"}, {"properties", props}, {"required", J::array({"symbol", "side", "quantity"})}};
}

kelvo_net::Task<ToolResult> PlaceOrderTool::execute(std::string_view arguments) {
    // Taken before parsing and the position fetch, so the elapsed time the strategy sees covers
    // the whole call.
    auto start = std::chrono::steady_clock::now();
    auto parsed = read_place_order_args(arguments);
    if (auto* e = std::get_if<ReadError>(&parsed)) {
        co_return ToolError::invalid_arguments("JSON 解析失败: " + e->message);
    }
    const PlaceOrderArgs& req = std::get<PlaceOrderArgs>(parsed);
    // Positions are fetched on every call because the position limit in risk_.check needs the
    // symbol's current net quantity.
    auto positions = co_await backend_->get_positions();
    if (auto* e = std::get_if<TradingError>(&positions)) {
        co_return ToolError::execution_failed("position fetch failed: " + e->display());
    }
    // This runs before any strategy, so a dry run is refused by the same limits. Each refusal is
    // counted by rule and mode.
    if (auto refusal = risk_.check(req, std::get<std::vector<PositionSnapshot>>(positions))) {
        record_risk_block_metric(*refusal);
        co_return ToolError::execution_failed(refusal->display());
    }
    // The strategy gets *this so it can reach the gate, the daily counter, the pending map and the
    // metrics.
    auto outcome = co_await strategy_for(mode_).execute(*this, req, start);
    if (auto* e = std::get_if<ToolError>(&outcome)) co_return std::move(*e);
    co_return write(std::get<OrderAck>(outcome));
}

// Returns nullopt while the gate is open. A reason becomes both a gate-block metric labelled with
// the mode and an execution failure.
std::optional<ToolError> PlaceOrderTool::check_gate_or_record() {
    auto reason = gate_->is_blocked();
    if (!reason) return std::nullopt;
    if (metrics_) metrics_->record_gate_block(mode_label());
    return ToolError::execution_failed("gate blocked: " + *reason);
}

std::optional<ToolError> PlaceOrderTool::check_daily_or_record() {
    // Without a daily limit nothing is counted, so the counter is never touched.
    if (!risk_.max_daily_orders) return std::nullopt;
    // The counter is incremented even on a refusal, so every later call that day stays refused.
    auto refusal = daily_->increment_and_check(*risk_.max_daily_orders);
    if (!refusal) return std::nullopt;
    ToolError failure = ToolError::execution_failed(refusal->display());
    // Wrapped again as a RiskRejected error so that rule_of classifies it the same way as a
    // static-limit refusal.
    record_risk_block_metric(TradingError::risk_rejected(failure.text()));
    return failure;
}

void PlaceOrderTool::record_risk_block_metric(const TradingError& e) {
    if (!metrics_) return;
    metrics_->record_risk_block(rule_of(e.display()), mode_label());
}

// An order whose token is already parked replaces the older one. The key is copied before the
// order is moved into the map.
void PlaceOrderTool::park(PendingOrder order) {
    std::lock_guard lock(pending_mu_);
    std::string key = order.token;
    pending_.insert_or_assign(std::move(key), std::move(order));
}

std::optional<PendingOrder> PlaceOrderTool::take(const std::string& token) {
    std::lock_guard lock(pending_mu_);
    // extract removes the entry and hands it out in one step under the lock, so at most one caller
    // can take a given token.
    auto node = pending_.extract(token);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

size_t PlaceOrderTool::pending_count() const {
    std::lock_guard lock(pending_mu_);
    return pending_.size();
}

}  // namespace kelvo_llm::trading
