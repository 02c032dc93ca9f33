/*
 * Turns the back end's positions into per-position unrealised profit and loss with a percentage,
 * and writes the result as compact JSON. GetPnlTool reads an optional symbol filter, fetches
 * positions, drops the other symbols, and then passes the list to pnl_of and write in that order.
 */
#include "llm/trading/pnl_tool.hpp"

#include "core/json/float_writer.hpp"

#include <cmath>

namespace kelvo_llm::trading {

PnlSnapshot pnl_of(const std::vector<PositionSnapshot>& positions, int64_t as_of_ms) {
    PnlSnapshot s;
    s.as_of_ms = as_of_ms;
    for (const auto& p : positions) {
        // The percentage is taken against the cost, using the magnitude of the quantity so that a
        // short position keeps the sign of its pnl. Example: pnl 50, entry 100, quantity -2 gives
        // 50 / (100 × 2) × 100 = 25. A zero quantity with a nonzero entry divides by zero.
        double pct = p.entry_price == 0.0 ? 0.0 : p.unrealized_pnl / (p.entry_price * std::fabs(p.quantity)) * 100.0;
        s.positions.push_back({p.symbol, p.quantity, p.entry_price, p.unrealized_pnl, pct});
        s.total_unrealized_pnl += p.unrealized_pnl;
    }
    return s;
}

std::string write(const PnlSnapshot& s) {
    std::string out = "{\"positions\":[";
    for (size_t i = 0; i < s.positions.size(); ++i) {
        const auto& p = s.positions[i];
        if (i) out += ',';
        out += "{\"symbol\":";
        kelvo_core::json::append_string(out, p.symbol);
        out += ",\"quantity\":";
        append_float(out, p.quantity);
        out += ",\"entry_price\":";
        append_float(out, p.entry_price);
        out += ",\"unrealized_pnl\":";
        append_float(out, p.unrealized_pnl);
        out += ",\"unrealized_pnl_pct\":";
        append_float(out, p.unrealized_pnl_pct);
        out += '}';
    }
    out += "],\"total_unrealized_pnl\":";
    append_float(out, s.total_unrealized_pnl);
    // as_of_ms is written as an integer with to_string, not through append_float.
    out += ",\"as_of_ms\":" + std::to_string(s.as_of_ms) + "}";
    return out;
}

nlohmann::ordered_json GetPnlTool::parameters_schema() const {
    return {{"type", "object"}, {"properties", {{"symbol", {{"type", nlohmann::ordered_json::array({"string", "null"})}}}}}};
}

kelvo_net::Task<ToolResult> GetPnlTool::execute(std::string_view arguments) {
    // Arguments that cannot be read yield nullopt, which means no filter.
    std::optional<std::string> symbol = read_symbol_filter(arguments, "GetPnlArgs");
    auto result = co_await backend_->get_positions();
    if (auto* e = std::get_if<TradingError>(&result)) co_return ToolError::execution_failed(e->display());
    auto& positions = std::get<std::vector<PositionSnapshot>>(result);
    // The filter is applied after the fetch. A symbol with no position gives an empty list, and
    // the total keeps its starting value.
    if (symbol) std::erase_if(positions, [&](const PositionSnapshot& p) { return p.symbol != *symbol; });
    co_return write(pnl_of(positions, now_ms()));
}

}  // namespace kelvo_llm::trading
