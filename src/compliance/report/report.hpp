// Daily, monthly and annual compliance reports over recorded trades, and their JSON forms. The generators are
// stateless: they read the selected trades (in recording order) and keep nothing. Position, drawdown and holding
// figures are fixed placeholders of the format: no operation fills positions.
#pragma once

#include "compliance/json_text.hpp"
#include "compliance/types.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_compliance::report {

using Trades = std::vector<const TradeRecord*>;

struct PositionSnapshot {
    std::string symbol;
    double quantity = 0, avg_entry_price = 0, current_price = 0, market_value = 0, unrealized_pnl = 0,
           unrealized_pnl_pct = 0, weight = 0;
    TradeSide side = TradeSide::Buy;
};

struct FeeBreakdown {
    double trading_fees = -0.0, funding_fees = 0.0, withdrawal_fees = 0.0, other_fees = 0.0, total = -0.0;
    std::string fee_currency;
};

struct DailyReport {
    json::Date date{};
    std::string account_id;
    double starting_balance = 0, ending_balance = 0, net_pnl = 0, realized_pnl = -0.0, unrealized_pnl = 0.0,
           total_fees = -0.0;
    uint32_t total_trades = 0, winning_trades = 0, losing_trades = 0;
    double largest_win = 0.0, largest_loss = 0.0;
    std::vector<PositionSnapshot> positions;
    FeeBreakdown fee_breakdown;
    uint32_t trade_count = 0;
};

struct PositionsSummary {
    uint32_t total_positions = 0;
    double avg_holding_period_hours = 0.0;
    uint32_t max_concurrent_positions = 0;
    std::vector<std::string> assets_traded;
};

struct MonthlyReport {
    uint32_t year = 0, month = 0;
    std::string account_id;
    double total_pnl = -0.0, total_fees = -0.0;
    uint32_t total_trades = 0;
    double win_rate = 0.0, avg_daily_pnl = 0.0, max_daily_loss = 0.0, sharpe_ratio = 0.0, max_drawdown = 0.0;
    uint32_t active_days = 0;
    PositionsSummary positions_summary;
};

struct AnnualReport {
    uint32_t year = 0;
    std::string account_id;
    double total_return = 0.0, annual_return_pct = 0.0, total_fees = -0.0;
    uint32_t total_trades = 0;
    double win_rate = 0.0, sharpe_ratio = 0.0, max_drawdown = 0.0, compliance_score = 0.0;
    std::vector<std::string> regulatory_notes;
    uint32_t active_months = 0;
};

// Mean over sample standard deviation of the values; 0.0 for fewer than two values or a deviation below 2^-52.
double sharpe(const std::vector<double>& values);

struct DailyReportGenerator {
    static DailyReport generate(const json::Date& date, const std::string& account_id, const Trades& trades,
                                const std::string& base_currency, double starting_balance);
};
struct MonthlyReportGenerator {
    // ReportError "月份必须在 1-12 之间" for a month outside 1..12.
    static std::variant<MonthlyReport, ComplianceError> generate(uint32_t year, uint32_t month,
                                                                 const std::string& account_id, const Trades& trades,
                                                                 uint32_t active_days);
};
struct AnnualReportGenerator {
    static AnnualReport generate(uint32_t year, const std::string& account_id, const Trades& trades,
                                 uint32_t active_months, double initial_balance);
};

std::string to_json(const DailyReport& r);
std::string to_json(const MonthlyReport& r);
std::string to_json(const AnnualReport& r);

}  // namespace kelvo_compliance::report
