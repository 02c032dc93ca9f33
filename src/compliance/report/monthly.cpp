/*
 * Builds the monthly report and holds the Sharpe helper that the annual report also uses. generate
 * rejects a bad month first. It then adds up fees over every trade and realized profit over the
 * trades that have one, collecting each distinct symbol. to_json writes the result with a nested
 * positions summary.
 */
#include "compliance/report/report.hpp"

#include <cmath>
#include <set>

namespace kelvo_compliance::report {

double sharpe(const std::vector<double>& values) {
    size_t n = values.size();
    if (n < 2) return 0.0;
    double sum = 0.0;
    for (double v : values) sum += v;
    double mean = sum / (double)n;
    double sq = 0.0;
    for (double v : values) sq += (v - mean) * (v - mean);
    // This is the sample deviation, dividing by n - 1. E.g. for values 1 and 3: mean 2, squared
    // sum 2, deviation about 1.414, result about 1.414. The ratio is per value, not annualized.
    double sd = std::sqrt(sq / (double)(n - 1));
    // Equal values give a zero deviation, and the guard returns 0.0 instead of dividing by it.
    if (sd < 2.220446049250313e-16) return 0.0;
    return mean / sd;
}

std::variant<MonthlyReport, ComplianceError> MonthlyReportGenerator::generate(uint32_t year, uint32_t month,
                                                                              const std::string& account_id,
                                                                              const Trades& trades,
                                                                              uint32_t active_days) {
    // The month is checked before any work, so a bad month yields only the error.
    if (month < 1 || month > 12) return ComplianceError::report("月份必须在 1-12 之间");
    MonthlyReport r;
    r.year = year;
    r.month = month;
    r.account_id = account_id;
    std::vector<double> realized;
    double pnl = -0.0, fees = -0.0;
    uint32_t winning = 0;
    std::set<std::string> symbols;
    for (const TradeRecord* t : trades) {
        fees += t->fee;
        // Every trade's symbol is collected, even one with no realized value. The set sorts and
        // removes repeats, so assets_traded comes out sorted.
        symbols.insert(t->symbol);
        if (!t->realized_pnl) continue;
        double v = *t->realized_pnl;
        realized.push_back(v);
        pnl += v;
        if (v > 0) ++winning;
        // max_daily_loss is the most negative single realized value, not a per-day sum. It stays
        // 0.0 when there are no losses.
        if (v < 0 && v < r.max_daily_loss) r.max_daily_loss = v;
    }
    r.total_pnl = pnl;
    r.total_fees = fees;
    r.total_trades = (uint32_t)trades.size();
    r.win_rate = r.total_trades ? (double)winning / (double)r.total_trades : 0.0;
    r.active_days = active_days;
    // Fees are not subtracted here: 300 of profit over 20 active days gives 15.
    r.avg_daily_pnl = active_days ? pnl / (double)active_days : 0.0;
    r.sharpe_ratio = sharpe(realized);
    r.positions_summary.total_positions = (uint32_t)symbols.size();
    r.positions_summary.assets_traded.assign(symbols.begin(), symbols.end());
    return r;
}

std::string to_json(const MonthlyReport& r) {
    std::string out = "{\"year\":" + std::to_string(r.year);
    json::append_count_member(out, "month", r.month);
    json::append_key(out, "account_id");
    json::append_string(out, r.account_id);
    json::append_float_member(out, "total_pnl", r.total_pnl);
    json::append_float_member(out, "total_fees", r.total_fees);
    json::append_count_member(out, "total_trades", r.total_trades);
    json::append_float_member(out, "win_rate", r.win_rate);
    json::append_float_member(out, "avg_daily_pnl", r.avg_daily_pnl);
    json::append_float_member(out, "max_daily_loss", r.max_daily_loss);
    json::append_float_member(out, "sharpe_ratio", r.sharpe_ratio);
    json::append_float_member(out, "max_drawdown", r.max_drawdown);
    json::append_count_member(out, "active_days", r.active_days);
    json::append_key(out, "positions_summary");
    out += "{\"total_positions\":" + std::to_string(r.positions_summary.total_positions);
    json::append_float_member(out, "avg_holding_period_hours", r.positions_summary.avg_holding_period_hours);
    json::append_count_member(out, "max_concurrent_positions", r.positions_summary.max_concurrent_positions);
    json::append_key(out, "assets_traded");
    out.push_back('[');
    for (size_t i = 0; i < r.positions_summary.assets_traded.size(); ++i) {
        if (i) out.push_back(',');
        json::append_string(out, r.positions_summary.assets_traded[i]);
    }
    // Closes the asset list, the positions summary and the report.
    out += "]}}";
    return out;
}

}  // namespace kelvo_compliance::report
