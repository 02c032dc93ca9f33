/*
 * Gives the compliance value types their text forms: variant names, error codes and messages, and
 * JSON for trades, trade statuses, audit events and trade statistics. The name and code lookups
 * index a table by enumerator position, so each table must list its entries in declaration order.
 * JSON is appended to the caller's string. Empty optionals become null, and each timestamp is
 * wrapped in quotes around the text that append_time writes.
 */
#include "compliance/types.hpp"

#include "compliance/json_text.hpp"
#include "core/text/float_text.hpp"

namespace kelvo_compliance {

const char* name(TradeSide s) { return s == TradeSide::Buy ? "Buy" : "Sell"; }

const char* name(OrderType t) {
    // Indexed by the enumerator's position, so adding an OrderType needs a matching entry at the
    // same place.
    static const char* const k[] = {"Market", "Limit", "StopLoss", "TakeProfit", "StopLimit", "TrailingStop"};
    return k[(int)t];
}

const char* name(LiquidityType l) { return l == LiquidityType::Maker ? "Maker" : "Taker"; }

const char* name(TradeStatus::Kind k) {
    // Same positional lookup, so the order must follow TradeStatus::Kind.
    static const char* const n[] = {"Pending", "Filled", "PartiallyFilled", "Cancelled", "Rejected"};
    return n[(int)k];
}

const char* name(AuditEventType t) {
    // Seventeen names in declaration order, matching kAuditEventTypeCount.
    static const char* const n[] = {
        "TradeExecuted", "OrderPlaced",    "OrderCancelled",  "OrderModified",   "PositionOpened", "PositionClosed",
        "StrategyStarted", "StrategyStopped", "ConfigChanged", "UserLogin",      "UserLogout",     "ApiKeyCreated",
        "ApiKeyRevoked", "ReportGenerated", "DataExported",    "SystemError",    "ComplianceAlert",
    };
    return n[(int)t];
}

ComplianceError ComplianceError::concentration(std::string symbol, double current, double limit) {
    // The symbol is kept as the text, and the current share and the limit as the two numbers.
    return {Kind::ConcentrationLimitBreached, std::move(symbol), current, limit};
}

ComplianceError ComplianceError::large_trade(double notional, double threshold) {
    // There is no text; the notional and the threshold fill the two numbers that message prints.
    return {Kind::LargeTradeThresholdExceeded, {}, notional, threshold};
}

const char* ComplianceError::code() const {
    // The codes are the Kind names, indexed by kind_.
    static const char* const n[] = {
        "InvalidTradeData", "ConcentrationLimitBreached", "LargeTradeThresholdExceeded",
        "AuditIntegrityFailed", "StorageError", "SerializationError", "ReportError", "RegulatorFormatError",
        "ConfigError",
    };
    return n[(int)kind_];
}

std::string ComplianceError::message() const {
    using kelvo_core::text::fixed;
    switch (kind_) {
        case Kind::InvalidTradeData: return "Invalid trade data: " + text_;
        case Kind::ConcentrationLimitBreached:
            // Both numbers are formatted by fixed with two digits and followed by a percent sign.
            return "Concentration limit breached: " + text_ + " current " + fixed(a_, 2) + "%, limit " + fixed(b_, 2) +
                   "%";
        case Kind::LargeTradeThresholdExceeded:
            return "Large trade threshold exceeded: " + fixed(a_, 2) + " > " + fixed(b_, 2);
        case Kind::AuditIntegrityFailed: return "Audit log integrity check failed";
        case Kind::StorageError: return "Storage error: " + text_;
        case Kind::SerializationError: return "Serialization error: " + text_;
        case Kind::ReportError: return "Report generation error: " + text_;
        case Kind::RegulatorFormatError: return "Regulator format error: " + text_;
        case Kind::ConfigError: return "Configuration error: " + text_;
    }
    // Reached only if kind_ holds a value outside the listed kinds.
    return text_;
}

namespace {

// Writes the number, or a bare null when the optional is empty.
void opt_float(std::string& out, const std::optional<double>& v) {
    if (v)
        json::append_float(out, *v);
    else
        out += "null";
}

}  // namespace

void append_json(std::string& out, const TradeStatus& s) {
    switch (s.kind) {
        // Kinds with a payload become one-key objects, e.g.
        // {"PartiallyFilled":{"filled_qty":...}}. The other kinds are bare strings such as
        // "Filled".
        case TradeStatus::Kind::PartiallyFilled:
            out += "{\"PartiallyFilled\":{\"filled_qty\":";
            json::append_float(out, s.filled_qty);
            out += "}}";
            return;
        case TradeStatus::Kind::Rejected:
            out += "{\"Rejected\":{\"reason\":";
            json::append_string(out, s.reason);
            out += "}}";
            return;
        default:
            out.push_back('"');
            out += name(s.kind);
            out.push_back('"');
    }
}

void append_json(std::string& out, const TradeRecord& t) {
    // The identifiers are put between quotes as their to_string text, without going through
    // append_string.
    out += "{\"trade_id\":\"" + t.trade_id.to_string() + "\"";
    json::append_key(out, "order_id");
    out += "\"" + t.order_id.to_string() + "\"";
    json::append_key(out, "strategy_id");
    json::append_string(out, t.strategy_id);
    json::append_key(out, "symbol");
    json::append_string(out, t.symbol);
    json::append_key(out, "side");
    // Quoted literal names, the same texts that name(TradeSide) returns.
    out += t.side == TradeSide::Buy ? "\"Buy\"" : "\"Sell\"";
    json::append_key(out, "quantity");
    json::append_float(out, t.quantity);
    json::append_key(out, "price");
    json::append_float(out, t.price);
    json::append_key(out, "notional_value");
    json::append_float(out, t.notional_value);
    json::append_key(out, "fee");
    json::append_float(out, t.fee);
    json::append_key(out, "fee_currency");
    json::append_string(out, t.fee_currency);
    json::append_key(out, "exchange");
    json::append_string(out, t.exchange);
    json::append_key(out, "execution_time");
    // append_time writes the time without quotes, so each timestamp is wrapped here.
    out.push_back('"');
    json::append_time(out, t.execution_time);
    out.push_back('"');
    json::append_key(out, "settlement_time");
    if (t.settlement_time) {
        out.push_back('"');
        json::append_time(out, *t.settlement_time);
        out.push_back('"');
    } else {
        out += "null";
    }
    json::append_key(out, "status");
    append_json(out, t.status);
    json::append_key(out, "order_type");
    out.push_back('"');
    out += name(t.order_type);
    out.push_back('"');
    json::append_key(out, "exchange_trade_id");
    if (t.exchange_trade_id)
        json::append_string(out, *t.exchange_trade_id);
    else
        out += "null";
    json::append_key(out, "liquidity");
    out.push_back('"');
    out += name(t.liquidity);
    out.push_back('"');
    json::append_key(out, "realized_pnl");
    opt_float(out, t.realized_pnl);
    json::append_key(out, "funding_rate");
    opt_float(out, t.funding_rate);
    json::append_key(out, "slippage");
    opt_float(out, t.slippage);
    json::append_key(out, "created_at");
    out.push_back('"');
    json::append_time(out, t.created_at);
    // Closes the created_at quote and the object together.
    out += "\"}";
}

// Writes a JSON array of the trades the pointers refer to, in the given order. Each pointer is
// dereferenced, so none may be null, and an empty vector gives [].
std::string trades_to_json(const std::vector<const TradeRecord*>& trades) {
    std::string out = "[";
    bool first = true;
    for (const TradeRecord* t : trades) {
        // Adds a comma before every element except the first.
        if (!first) out.push_back(',');
        first = false;
        append_json(out, *t);
    }
    out.push_back(']');
    return out;
}

std::string to_json(const AuditEvent& e, bool blank_hash) {
    std::string out;
    // Reserves room for a typical event to cut reallocation while appending.
    out.reserve(512);
    out += "{\"event_id\":\"";
    out += e.event_id.to_string();
    out += "\",\"timestamp\":\"";
    json::append_time(out, e.timestamp);
    out += "\",\"event_type\":\"";
    out += name(e.event_type);
    out += "\"";
    json::append_key(out, "actor");
    json::append_string(out, e.actor);
    json::append_key(out, "action");
    json::append_string(out, e.action);
    json::append_key(out, "resource_type");
    json::append_string(out, e.resource_type);
    json::append_key(out, "resource_id");
    json::append_string(out, e.resource_id);
    json::append_key(out, "details");
    // details is written by append_value from the stored JSON value.
    json::append_value(out, e.details);
    json::append_key(out, "previous_hash");
    json::append_string(out, e.previous_hash);
    json::append_key(out, "event_hash");
    // An empty view writes "" in place of the stored hash, while previous_hash above is always
    // written as stored.
    json::append_string(out, blank_hash ? std::string_view() : std::string_view(e.event_hash));
    json::append_key(out, "ip_address");
    if (e.ip_address)
        json::append_string(out, *e.ip_address);
    else
        out += "null";
    json::append_key(out, "session_id");
    if (e.session_id)
        json::append_string(out, *e.session_id);
    else
        out += "null";
    out.push_back('}');
    return out;
}

std::string to_json(const TradeStats& s) {
    // Counts go through std::to_string and the floating values through append_float.
    std::string out = "{\"total_trades\":" + std::to_string(s.total_trades);
    json::append_key(out, "total_volume");
    json::append_float(out, s.total_volume);
    json::append_key(out, "total_fees");
    json::append_float(out, s.total_fees);
    out += ",\"winning_trades\":" + std::to_string(s.winning_trades);
    out += ",\"losing_trades\":" + std::to_string(s.losing_trades);
    json::append_key(out, "win_rate");
    json::append_float(out, s.win_rate);
    json::append_key(out, "avg_trade_size");
    json::append_float(out, s.avg_trade_size);
    out.push_back('}');
    return out;
}

}  // namespace kelvo_compliance
