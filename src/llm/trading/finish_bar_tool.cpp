/*
 * Builds finish_bar's reply. It reads an optional note, then fetches positions and then the
 * balance from the back end. It writes a JSON object with the position count, the free amount of
 * the first listed currency and a human-readable summary.
 */
#include "llm/trading/finish_bar_tool.hpp"

#include "core/json/float_writer.hpp"
#include "core/text/float_text.hpp"

namespace kelvo_llm::trading {

std::string write(const FinishBarResult& r) {
    std::string out = "{\"timestamp_ms\":" + std::to_string(r.timestamp_ms) + ",\"finished\":";
    out += r.finished ? "true" : "false";
    // The note key is left out entirely when there is no note. cash_balance is always present,
    // written as null when unknown.
    if (r.note) {
        out += ",\"note\":";
        kelvo_core::json::append_string(out, *r.note);
    }
    out += ",\"summary\":";
    kelvo_core::json::append_string(out, r.summary);
    out += ",\"position_count\":" + std::to_string(r.position_count) + ",\"cash_balance\":";
    if (r.cash_balance) append_float(out, *r.cash_balance);
    else out += "null";
    out += '}';
    return out;
}

nlohmann::ordered_json FinishBarTool::parameters_schema() const {
    return {{"type", "object"}, {"properties", {{"note", {{"type", nlohmann::ordered_json::array({"string", "null"})}}}}}};
}

kelvo_net::Task<ToolResult> FinishBarTool::execute(std::string_view arguments) {
    FinishBarResult r;
    r.note = read_finish_note(arguments);
    auto positions = co_await backend_->get_positions();
    // If either fetch fails, the call ends with an error and no report is written.
    if (auto* e = std::get_if<TradingError>(&positions)) co_return ToolError::execution_failed("查询持仓失败: " + e->display());
    auto balance = co_await backend_->get_balance();
    if (auto* e = std::get_if<TradingError>(&balance)) co_return ToolError::execution_failed("查询余额失败: " + e->display());
    const auto& currencies = std::get<BalanceSnapshot>(balance).currencies;
    std::string cash = "N/A";
    if (!currencies.empty()) {
        // The first currency the back end lists, whatever its name.
        r.cash_balance = currencies.front().free;
        cash = kelvo_core::text::fixed(*r.cash_balance, 2);
    }
    r.position_count = std::get<std::vector<PositionSnapshot>>(positions).size();
    // For example, one position and a free balance of 10000 give "bar finished: 1 position(s),
    // cash=10000.00". An empty currency list gives "cash=N/A".
    r.summary = "bar finished: " + std::to_string(r.position_count) + " position(s), cash=" + cash;
    r.timestamp_ms = now_ms();
    co_return write(r);
}

}  // namespace kelvo_llm::trading
