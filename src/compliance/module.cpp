/*
 * Runs the compliance module. create prepares the audit directory and resumes from the last stored
 * event's hash and time. record_trade validates a trade and turns it into an audit event;
 * log_audit_event chains, hashes and durably stores that event before the in-memory chain and
 * trade list change. The query, statistics and report methods only read trades_: they select by
 * execution time or by fields, and the report methods hand their selection to the report
 * generators. verify_audit_integrity checks the in-memory chain and the stored files, on two
 * threads for long chains.
 */
#include "compliance/module.hpp"

#include "core/files/confined.hpp"
#include "compliance/json_text.hpp"
#include "core/id/uuid_v4.hpp"
#include "core/log/log.hpp"
#include "core/text/float_text.hpp"

#include <cmath>
#include <future>
#include <set>
#include <system_error>

namespace kelvo_compliance {

namespace files = kelvo_core::files;

std::variant<std::unique_ptr<ComplianceModule>, ComplianceError> ComplianceModule::create(
    ComplianceConfig config, std::filesystem::path storage) {
    std::error_code ec;
    std::filesystem::create_directories(storage / "audit_logs", ec);
    if (ec)
        return ComplianceError::storage("create audit_logs dir: " + files::os_error_text(ec.value()));
    audit::FileStorage files(storage);
    std::string start_hash;
    std::optional<UtcDateTime> last_time;
    // With no stored tail, the chain starts from an empty hash and has no time floor.
    if (auto tail = files.read_tail()) {
        start_hash = std::move(tail->event_hash);
        last_time = tail->timestamp;
    }
    return std::unique_ptr<ComplianceModule>(
        new ComplianceModule(std::move(config), std::move(storage), std::move(start_hash), last_time));
}

ComplianceModule::ComplianceModule(ComplianceConfig config, std::filesystem::path storage, std::string start_hash,
                                   std::optional<UtcDateTime> last_time)
    : log_(std::move(start_hash)), config_(std::move(config)), storage_(std::move(storage)), last_time_(last_time) {}

std::optional<ComplianceError> ComplianceModule::record_trade(TradeRecord trade) {
    // The positivity tests come first and are written negated, so NaN fails them ("must be
    // positive"). Infinity passes them and is caught by the finiteness tests.
    if (!(trade.quantity > 0)) return ComplianceError::invalid_trade_data("Quantity must be positive");
    if (!(trade.price > 0)) return ComplianceError::invalid_trade_data("Price must be positive");
    if (!std::isfinite(trade.quantity)) return ComplianceError::invalid_trade_data("Quantity must be finite");
    if (!std::isfinite(trade.price)) return ComplianceError::invalid_trade_data("Price must be finite");
    // The stated notional must lie within 0.01 of quantity times price: a trade of 3 at 100 with
    // notional 300.02 is refused.
    if (std::fabs(trade.notional_value - trade.quantity * trade.price) > 0.01)
        return ComplianceError::invalid_trade_data("Notional value mismatch");
    // A large trade is only logged as a warning; it is still recorded.
    if (trade.notional_value > config_.large_trade_threshold) {
        kelvo_core::log::event(kelvo_core::log::Level::Warn, "kelvo_compliance",
                               "Large trade detected: " + kelvo_core::text::display(trade.notional_value) + " > " +
                                   kelvo_core::text::display(config_.large_trade_threshold));
    }

    auto event_id = kelvo_core::uuid_v4();
    if (!event_id) return ComplianceError::storage("the system random source failed: no event id can be made");
    AuditEvent event;
    event.event_id = *event_id;
    event.timestamp = kelvo_core::UtcDateTime::now();
    event.event_type = AuditEventType::TradeExecuted;
    event.actor = trade.strategy_id;
    event.action = "trade_executed";
    event.resource_type = "trade";
    event.resource_id = trade.trade_id.to_string();
    // Non-finite numbers become JSON null. The fee is not validated above, so it can be one of
    // them.
    auto num = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(); };
    // Keys in ascending order, as the writer would sort them anyway.
    event.details = nlohmann::ordered_json::object();
    event.details["fee"] = num(trade.fee);
    event.details["notional"] = num(trade.notional_value);
    event.details["price"] = num(trade.price);
    event.details["quantity"] = num(trade.quantity);
    event.details["side"] = display(trade.side);
    event.details["symbol"] = trade.symbol;

    if (auto err = log_audit_event(std::move(event))) return err;
    // The trade joins the list only after its audit event is stored, so a failed save leaves the
    // list unchanged.
    trades_.push_back(std::move(trade));
    return std::nullopt;
}

std::optional<ComplianceError> ComplianceModule::log_audit_event(AuditEvent event) {
    // File order is chain order: an event never carries a time before the previous one.
    if (last_time_ && event.timestamp < *last_time_) event.timestamp = *last_time_;
    event.previous_hash = log_.last_hash();
    std::string line = to_json(event, /*blank_hash=*/true);
    // The hash is computed over the line as written with an empty event_hash, together with the
    // previous hash.
    event.event_hash = audit::hash_of(line, event.previous_hash);
    // The line with the hash filled in: the blank "event_hash":"" becomes "event_hash":"{hash}".
    static constexpr std::string_view kBlank = ",\"event_hash\":\"\"";
    size_t at = line.rfind(kBlank);
    // kBlank is 16 characters, so at + 15 is its closing quote and the hash goes between the two
    // quotes. rfind takes the last occurrence in the line.
    line.insert(at + kBlank.size() - 1, event.event_hash);
    line.push_back('\n');
    // The line is written before any in-memory state changes. On failure, last_time_ and the chain
    // keep their old values.
    if (auto err = storage_.append_line(event.timestamp, line)) return err;
    last_time_ = event.timestamp;
    log_.append_linked(std::move(event));
    return std::nullopt;
}

bool status_matches(const TradeStatus& trade, const TradeStatus& filter) { return trade.kind == filter.kind; }

// The pointers point into trades_ and stay valid only until the next trade is recorded.
std::vector<const TradeRecord*> ComplianceModule::query_trades(const TradeFilter& f) const {
    std::vector<const TradeRecord*> out;
    for (const TradeRecord& t : trades_) {
        if (f.symbol && t.symbol != *f.symbol) continue;
        if (f.strategy_id && t.strategy_id != *f.strategy_id) continue;
        if (f.side && t.side != *f.side) continue;
        if (f.status && !status_matches(t.status, *f.status)) continue;
        // Both time bounds and the minimum notional are inclusive.
        if (f.start_time && t.execution_time < *f.start_time) continue;
        if (f.end_time && t.execution_time > *f.end_time) continue;
        if (f.min_notional && t.notional_value < *f.min_notional) continue;
        out.push_back(&t);
    }
    return out;
}

TradeStats ComplianceModule::get_trade_stats(UtcDateTime start, UtcDateTime end) const {
    TradeStats s;
    for (const TradeRecord& t : trades_) {
        if (t.execution_time < start || t.execution_time > end) continue;
        ++s.total_trades;
        s.total_volume += t.notional_value;
        s.total_fees += t.fee;
        // A realized P&L of exactly zero, or none at all, counts as neither a win nor a loss, but
        // the trade still counts in total_trades. For example, 4 trades with one gain, one zero
        // and two without P&L give a win rate of 0.25.
        if (t.realized_pnl && *t.realized_pnl > 0) ++s.winning_trades;
        if (t.realized_pnl && *t.realized_pnl < 0) ++s.losing_trades;
    }
    // With no trades in range, win_rate and avg_trade_size keep the defaults of TradeStats, and no
    // division by zero happens.
    if (s.total_trades) {
        s.win_rate = (double)s.winning_trades / (double)s.total_trades;
        s.avg_trade_size = s.total_volume / (double)s.total_trades;
    }
    return s;
}

report::DailyReport ComplianceModule::generate_daily_report(const json::Date& date, double starting_balance) const {
    report::Trades selected;
    for (const TradeRecord& t : trades_) {
        json::Date d = json::date_of(t.execution_time);
        if (d.year == date.year && d.month == date.month && d.day == date.day) selected.push_back(&t);
    }
    return report::DailyReportGenerator::generate(date, config_.account_id, selected, config_.base_currency,
                                                  starting_balance);
}

std::variant<report::MonthlyReport, ComplianceError> ComplianceModule::generate_monthly_report(uint32_t year,
                                                                                              uint32_t month) const {
    report::Trades selected;
    // The set counts distinct trading days: trades on the 3rd, the 3rd and the 17th give 2.
    std::set<int64_t> days;
    for (const TradeRecord& t : trades_) {
        json::Date d = json::date_of(t.execution_time);
        if (d.year != (int64_t)year || d.month != month) continue;
        selected.push_back(&t);
        days.insert(kelvo_core::days_from_civil(d.year, d.month, d.day));
    }
    return report::MonthlyReportGenerator::generate(year, month, config_.account_id, selected,
                                                    (uint32_t)days.size());
}

report::AnnualReport ComplianceModule::generate_annual_report(uint32_t year, double initial_balance) const {
    report::Trades selected;
    // Likewise, the set counts the distinct months that had trades.
    std::set<unsigned> months;
    for (const TradeRecord& t : trades_) {
        json::Date d = json::date_of(t.execution_time);
        if (d.year != (int64_t)year) continue;
        selected.push_back(&t);
        months.insert(d.month);
    }
    return report::AnnualReportGenerator::generate(year, config_.account_id, selected, (uint32_t)months.size(),
                                                   initial_balance);
}

bool ComplianceModule::verify_audit_integrity() const {
    // The two checks share nothing but read-only state: the in-memory chain is re-hashed on a second thread while
    // this one re-reads the files (bench/compliance_verify.py).
    if (log_.size() < 4096) return log_.verify_integrity() && storage_.verify_files(log_.last_hash());
    std::future<bool> memory;
    try {
        memory = std::async(std::launch::async, [this] { return log_.verify_integrity(); });
    } catch (const std::system_error&) {  // no thread to be had: check one after the other
        return log_.verify_integrity() && storage_.verify_files(log_.last_hash());
    }
    // This thread checks the files while the other re-hashes memory. memory.get() waits for that
    // thread, so both results are in before the return.
    bool files = storage_.verify_files(log_.last_hash());
    return memory.get() && files;
}

}  // namespace kelvo_compliance
