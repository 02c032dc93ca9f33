// The value types of the compliance component: executed trades, audit events, query filters, statistics, the
// configuration and the error enumeration, with their JSON forms (see json_text.hpp for the exact encodings).
// Records are plain values; a recorded trade is owned by its compliance module and never changes.
#pragma once

#include "core/id/uuid.hpp"
#include "core/time/utc.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_compliance {

using kelvo_core::UtcDateTime;
using kelvo_core::Uuid;

enum class TradeSide { Buy, Sell };
enum class OrderType { Market, Limit, StopLoss, TakeProfit, StopLimit, TrailingStop };
enum class LiquidityType { Maker, Taker };

struct TradeStatus {
    enum class Kind { Pending, Filled, PartiallyFilled, Cancelled, Rejected };
    Kind kind = Kind::Filled;
    double filled_qty = 0.0;  // PartiallyFilled only
    std::string reason;       // Rejected only
};

enum class AuditEventType {
    TradeExecuted, OrderPlaced, OrderCancelled, OrderModified, PositionOpened, PositionClosed, StrategyStarted,
    StrategyStopped, ConfigChanged, UserLogin, UserLogout, ApiKeyCreated, ApiKeyRevoked, ReportGenerated,
    DataExported, SystemError, ComplianceAlert,
};
inline constexpr int kAuditEventTypeCount = 17;

// Variant names (the JSON texts).
const char* name(TradeSide s);
const char* name(OrderType t);
const char* name(LiquidityType l);
const char* name(TradeStatus::Kind k);
const char* name(AuditEventType t);

struct TradeRecord {
    Uuid trade_id;
    Uuid order_id;
    std::string strategy_id;
    std::string symbol;
    TradeSide side = TradeSide::Buy;
    double quantity = 0.0;
    double price = 0.0;
    double notional_value = 0.0;
    double fee = 0.0;
    std::string fee_currency;
    std::string exchange;
    UtcDateTime execution_time;
    std::optional<UtcDateTime> settlement_time;
    TradeStatus status;
    OrderType order_type = OrderType::Market;
    std::optional<std::string> exchange_trade_id;
    LiquidityType liquidity = LiquidityType::Taker;
    std::optional<double> realized_pnl;
    std::optional<double> funding_rate;
    std::optional<double> slippage;
    UtcDateTime created_at;
};

struct AuditEvent {
    Uuid event_id;
    UtcDateTime timestamp;
    AuditEventType event_type = AuditEventType::TradeExecuted;
    std::string actor;
    std::string action;
    std::string resource_type;
    std::string resource_id;
    nlohmann::ordered_json details;
    std::string previous_hash;
    std::string event_hash;
    std::optional<std::string> ip_address;
    std::optional<std::string> session_id;
};

struct TradeFilter {
    std::optional<std::string> symbol;
    std::optional<std::string> strategy_id;
    std::optional<TradeSide> side;
    std::optional<TradeStatus> status;
    std::optional<UtcDateTime> start_time;
    std::optional<UtcDateTime> end_time;
    std::optional<double> min_notional;
};

struct TradeStats {
    uint32_t total_trades = 0;
    double total_volume = -0.0;
    double total_fees = -0.0;
    uint32_t winning_trades = 0;
    uint32_t losing_trades = 0;
    double win_rate = 0.0;
    double avg_trade_size = 0.0;
};

struct ComplianceConfig {
    std::string account_id;
    std::string base_currency;
    double large_trade_threshold = 0.0;
    double position_limit = 0.0;
    double max_portfolio_concentration = 0.0;
    uint32_t data_retention_years = 0;
    std::vector<std::string> regulators;
};

class ComplianceError {
public:
    enum class Kind {
        InvalidTradeData, ConcentrationLimitBreached, LargeTradeThresholdExceeded, AuditIntegrityFailed,
        StorageError, SerializationError, ReportError, RegulatorFormatError, ConfigError,
    };

    static ComplianceError invalid_trade_data(std::string text) { return {Kind::InvalidTradeData, std::move(text)}; }
    static ComplianceError storage(std::string text) { return {Kind::StorageError, std::move(text)}; }
    static ComplianceError serialization(std::string text) { return {Kind::SerializationError, std::move(text)}; }
    static ComplianceError report(std::string text) { return {Kind::ReportError, std::move(text)}; }
    static ComplianceError concentration(std::string symbol, double current, double limit);
    static ComplianceError large_trade(double notional, double threshold);
    static ComplianceError with_text(Kind kind, std::string text) { return {kind, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // The variant name: the error code at the Python boundary.
    const char* code() const;
    // The display text ("Invalid trade data: ...").
    std::string message() const;

private:
    ComplianceError(Kind k, std::string text, double a = 0.0, double b = 0.0)
        : kind_(k), text_(std::move(text)), a_(a), b_(b) {}
    Kind kind_;
    std::string text_;  // the text, or the symbol of a concentration breach
    double a_, b_;
};

// JSON forms.
void append_json(std::string& out, const TradeRecord& t);
std::string trades_to_json(const std::vector<const TradeRecord*>& trades);
void append_json(std::string& out, const TradeStatus& s);
// One audit event, twelve keys from "event_id" to "session_id"; with `blank_hash` its event_hash is written as "".
std::string to_json(const AuditEvent& e, bool blank_hash = false);
std::string to_json(const TradeStats& s);

// "Buy" / "Sell".
inline const char* display(TradeSide s) { return name(s); }

}  // namespace kelvo_compliance
