/*
 * Summarizes one day of an account's trades and renders the summary as JSON. generate adds up fees
 * over all trades and realized profit over the trades that have one, counting winners and losers
 * and keeping the extremes. It then derives the net result and the ending balance, leaving
 * positions and unrealized profit at their defaults. to_json writes the members in a fixed order,
 * nesting each position and the fee breakdown as objects.
 */
#include "compliance/report/report.hpp"

namespace kelvo_compliance::report {

DailyReport DailyReportGenerator::generate(const json::Date& date, const std::string& account_id,
                                           const Trades& trades, const std::string& base_currency,
                                           double starting_balance) {
    DailyReport r;
    r.date = date;
    r.account_id = account_id;
    r.starting_balance = starting_balance;
    // Both sums start at negative zero, so an empty day leaves -0.0, and adding any value gives
    // that value exactly.
    double realized = -0.0, fees = -0.0;
    for (const TradeRecord* t : trades) {
        fees += t->fee;
        if (!t->realized_pnl) continue;
        double v = *t->realized_pnl;
        realized += v;
        // A trade whose realized value is exactly 0 counts as neither a winner nor a loser.
        if (v > 0) {
            ++r.winning_trades;
            // largest_win starts at 0.0, so only positive values can raise it. Likewise
            // largest_loss only moves below zero and stays 0.0 on a day without losses.
            if (v > r.largest_win) r.largest_win = v;
        } else if (v < 0) {
            ++r.losing_trades;
            if (v < r.largest_loss) r.largest_loss = v;
        }
    }
    r.realized_pnl = realized;
    r.total_fees = fees;
    r.net_pnl = realized - fees;
    // E.g. starting 1000, realized 50 and fees 2 give 1048, the same as the starting balance plus
    // net_pnl.
    r.ending_balance = (starting_balance + realized) - fees;
    r.total_trades = (uint32_t)trades.size();
    // trade_count repeats total_trades under a second key.
    r.trade_count = r.total_trades;
    // All fees are booked as trading fees. Funding, withdrawal and other fees keep their 0.0
    // defaults, so total equals trading_fees.
    r.fee_breakdown.trading_fees = fees;
    r.fee_breakdown.total = fees;
    r.fee_breakdown.fee_currency = base_currency;
    return r;
}

std::string to_json(const DailyReport& r) {
    std::string out = "{\"date\":";
    // The date is written as a string made by date_text.
    json::append_string(out, json::date_text(r.date));
    json::append_key(out, "account_id");
    json::append_string(out, r.account_id);
    json::append_float_member(out, "starting_balance", r.starting_balance);
    json::append_float_member(out, "ending_balance", r.ending_balance);
    json::append_float_member(out, "net_pnl", r.net_pnl);
    json::append_float_member(out, "realized_pnl", r.realized_pnl);
    json::append_float_member(out, "unrealized_pnl", r.unrealized_pnl);
    json::append_float_member(out, "total_fees", r.total_fees);
    json::append_count_member(out, "total_trades", r.total_trades);
    json::append_count_member(out, "winning_trades", r.winning_trades);
    json::append_count_member(out, "losing_trades", r.losing_trades);
    json::append_float_member(out, "largest_win", r.largest_win);
    json::append_float_member(out, "largest_loss", r.largest_loss);
    json::append_key(out, "positions");
    // generate never adds positions, so for its reports this array is [].
    out.push_back('[');
    for (size_t i = 0; i < r.positions.size(); ++i) {
        const PositionSnapshot& p = r.positions[i];
        if (i) out.push_back(',');
        out += "{\"symbol\":";
        json::append_string(out, p.symbol);
        json::append_float_member(out, "quantity", p.quantity);
        json::append_float_member(out, "avg_entry_price", p.avg_entry_price);
        json::append_float_member(out, "current_price", p.current_price);
        json::append_float_member(out, "market_value", p.market_value);
        json::append_float_member(out, "unrealized_pnl", p.unrealized_pnl);
        json::append_float_member(out, "unrealized_pnl_pct", p.unrealized_pnl_pct);
        json::append_float_member(out, "weight", p.weight);
        json::append_key(out, "side");
        // side is written by its variant name, "Buy" or "Sell".
        json::append_string(out, name(p.side));
        out.push_back('}');
    }
    out.push_back(']');
    json::append_key(out, "fee_breakdown");
    // The fee breakdown is a nested object whose first member is written inline, like the report's
    // own first member.
    out += "{\"trading_fees\":";
    json::append_float(out, r.fee_breakdown.trading_fees);
    json::append_float_member(out, "funding_fees", r.fee_breakdown.funding_fees);
    json::append_float_member(out, "withdrawal_fees", r.fee_breakdown.withdrawal_fees);
    json::append_float_member(out, "other_fees", r.fee_breakdown.other_fees);
    json::append_float_member(out, "total", r.fee_breakdown.total);
    json::append_key(out, "fee_currency");
    json::append_string(out, r.fee_breakdown.fee_currency);
    // Closes the fee breakdown, so trade_count follows at the top level.
    out.push_back('}');
    json::append_count_member(out, "trade_count", r.trade_count);
    out.push_back('}');
    return out;
}

}  // namespace kelvo_compliance::report
