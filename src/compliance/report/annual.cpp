/*
 * Builds the yearly report from a set of trades and writes it as JSON. generate adds up fees over
 * every trade and realized profit over the trades that have one. It then derives return, win rate
 * and the Sharpe figure from monthly.cpp, scores activity and attaches review notes.
 */
#include "compliance/report/report.hpp"

namespace kelvo_compliance::report {

AnnualReport AnnualReportGenerator::generate(uint32_t year, const std::string& account_id, const Trades& trades,
                                             uint32_t active_months, double initial_balance) {
    AnnualReport r;
    r.year = year;
    r.account_id = account_id;
    std::vector<double> realized;
    // Both sums start at negative zero, so a year with no trades leaves -0.0, and adding any value
    // gives that value exactly.
    double pnl = -0.0, fees = -0.0;
    uint32_t winning = 0;
    for (const TradeRecord* t : trades) {
        fees += t->fee;
        if (!t->realized_pnl) continue;
        double v = *t->realized_pnl;
        realized.push_back(v);
        pnl += v;
        if (v > 0) ++winning;
    }
    r.total_fees = fees;
    r.total_trades = (uint32_t)trades.size();
    // The return is net of fees: realized 500 and fees 20 give 480. With no trades it is 0.0.
    r.total_return = trades.empty() ? 0.0 : pnl - fees;
    r.annual_return_pct = initial_balance > 0 ? r.total_return / initial_balance * 100.0 : 0.0;
    // Winners come only from trades with a realized value, but the divisor is every trade. Trades
    // without a value therefore lower the rate.
    r.win_rate = r.total_trades ? (double)winning / (double)r.total_trades : 0.0;
    r.sharpe_ratio = sharpe(realized);
    r.active_months = active_months;
    // The score runs from 0 to 100. Months give 3.33 each, reaching 16.67 at five, then jump to 20
    // from six. Any trades add 40, and the win rate adds up to 40. E.g. 3 months, some trades and
    // a win rate of 0.5 give 10 + 40 + 20 = 70.
    double month_part = active_months > 5 ? 20.0 : (double)active_months * 3.3333333333333335;
    double activity_part = trades.empty() ? 0.0 : 40.0;
    r.compliance_score = month_part + (activity_part + r.win_rate * 40.0);
    if (trades.empty()) r.regulatory_notes.emplace_back("无交易活动");
    if (r.win_rate > 0.8) r.regulatory_notes.emplace_back("胜率异常高，建议人工审查");
    // The fallback note is added only when no earlier note was added and the return is at most 100
    // percent.
    if (r.annual_return_pct > 100.0)
        r.regulatory_notes.emplace_back("年化回报率超过 100%，需额外合规审查");
    else if (r.regulatory_notes.empty())
        r.regulatory_notes.emplace_back("正常");
    return r;
}

std::string to_json(const AnnualReport& r) {
    // Writes the comma before each key, which is why "year" goes into the opening text without
    // one.
    auto key = [&](std::string& out, const char* k) {
        out.push_back(',');
        out.push_back('"');
        out += k;
        out += "\":";
    };
    std::string out = "{\"year\":" + std::to_string(r.year);
    key(out, "account_id");
    json::append_string(out, r.account_id);
    key(out, "total_return");
    json::append_float(out, r.total_return);
    key(out, "annual_return_pct");
    json::append_float(out, r.annual_return_pct);
    key(out, "total_fees");
    json::append_float(out, r.total_fees);
    key(out, "total_trades");
    out += std::to_string(r.total_trades);
    key(out, "win_rate");
    json::append_float(out, r.win_rate);
    key(out, "sharpe_ratio");
    json::append_float(out, r.sharpe_ratio);
    key(out, "max_drawdown");
    json::append_float(out, r.max_drawdown);
    key(out, "compliance_score");
    json::append_float(out, r.compliance_score);
    key(out, "regulatory_notes");
    out.push_back('[');
    for (size_t i = 0; i < r.regulatory_notes.size(); ++i) {
        if (i) out.push_back(',');
        json::append_string(out, r.regulatory_notes[i]);
    }
    out.push_back(']');
    key(out, "active_months");
    out += std::to_string(r.active_months);
    out.push_back('}');
    return out;
}

}  // namespace kelvo_compliance::report
