// The compliance module: validates and records executed trades, chains one audit event per trade into the hash
// chain and the day's audit file, answers queries and statistics, and builds the reports. It has no lock of its
// own: its owner (the Python class) serialises every call.
//
// A trade is recorded only after its audit line is durably on disk; a failed save leaves the chain, the trade list
// and the files as they were. A module over a directory that already holds audit files continues their chain.
#pragma once

#include "compliance/audit/log.hpp"
#include "compliance/audit/storage.hpp"
#include "compliance/report/report.hpp"
#include "compliance/types.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kelvo_compliance {

class ComplianceModule {
public:
    // Creates storage/audit_logs (StorageError "create audit_logs dir: {}") and picks up the chain of any audit
    // files already there.
    static std::variant<std::unique_ptr<ComplianceModule>, ComplianceError> create(ComplianceConfig config,
                                                                                   std::filesystem::path storage);

    std::optional<ComplianceError> record_trade(TradeRecord trade);
    // Chains and saves one event: written and synced first, appended to the chain only after that succeeded.
    std::optional<ComplianceError> log_audit_event(AuditEvent event);

    std::vector<const TradeRecord*> query_trades(const TradeFilter& filter) const;
    TradeStats get_trade_stats(UtcDateTime start, UtcDateTime end) const;
    report::DailyReport generate_daily_report(const json::Date& date, double starting_balance) const;
    std::variant<report::MonthlyReport, ComplianceError> generate_monthly_report(uint32_t year, uint32_t month) const;
    report::AnnualReport generate_annual_report(uint32_t year, double initial_balance) const;

    size_t trade_count() const { return trades_.size(); }
    const audit::AuditLog& audit_log() const { return log_; }
    const ComplianceConfig& config() const { return config_; }
    const audit::FileStorage& storage() const { return storage_; }
    const std::vector<TradeRecord>& trades() const { return trades_; }

    // True when the in-memory chain is intact and the audit files form one intact chain ending at its last hash.
    bool verify_audit_integrity() const;

private:
    ComplianceModule(ComplianceConfig config, std::filesystem::path storage, std::string start_hash,
                     std::optional<UtcDateTime> last_time);

    std::vector<TradeRecord> trades_;
    audit::AuditLog log_;
    ComplianceConfig config_;
    audit::FileStorage storage_;
    std::optional<UtcDateTime> last_time_;  // timestamp of the last chained event (event times never go backwards)
};

// Whether a status matches a filter's status: by kind only (filled quantity and reason are ignored).
bool status_matches(const TradeStatus& trade, const TradeStatus& filter);

}  // namespace kelvo_compliance
