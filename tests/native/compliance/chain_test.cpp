/*
 * Checks the compliance audit trail. In memory, each event's hash covers its own JSON with the
 * hash field blank plus the previous event's hash, so editing any field or link makes
 * verify_integrity fail. On disk, a module over a temporary directory writes events as lines in
 * day files under audit_logs, and verification rereads those bytes exactly. The remaining tests
 * pin trade validation and the large-trade warning, the mapping from an event's UTC time to its
 * day file, and the confined file helpers that refuse names leaving their directory.
 */
#include "compliance/audit/log.hpp"
#include "compliance/audit/storage.hpp"
#include "compliance/config.hpp"
#include "compliance/module.hpp"
#include "core/files/confined.hpp"
#include "core/hash/sha256.hpp"
#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace kelvo_compliance;
namespace fs = std::filesystem;
namespace files = kelvo_core::files;

namespace {

// Every field is fixed except the actor, so two samples with the same actor give identical JSON
// and hashes.
AuditEvent sample(const std::string& actor) {
    AuditEvent e;
    e.timestamp = kelvo_core::UtcDateTime::of(kelvo_core::UtcTime{1715904000LL * 1000000000LL});
    e.actor = actor;
    e.action = "trade_executed";
    e.resource_type = "trade";
    e.resource_id = "r";
    e.details = {{"b", 1.0}, {"a", "x"}};
    return e;
}

// Makes a randomly named directory with audit_logs already created, and removes the whole tree on
// destruction.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("kelvo_compliance_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path / "audit_logs");
    }
    ~TempDir() { fs::remove_all(path); }
};

// The notional is set to exactly quantity × price, so these records pass the notional-mismatch
// check in record_trade.
TradeRecord trade(double quantity, double price) {
    TradeRecord t;
    t.strategy_id = "s";
    t.symbol = "BTC";
    t.quantity = quantity;
    t.price = price;
    t.notional_value = quantity * price;
    return t;
}

std::string read_all(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(ComplianceAuditLog, EventsLinkAndAnyChangeBreaksTheChain) {
    audit::AuditLog log;
    EXPECT_TRUE(log.verify_integrity());
    log.log_event(sample("a"));
    log.log_event(sample("b"));
    const auto& ev = log.events();
    EXPECT_EQ(ev[0].previous_hash, "");
    EXPECT_EQ(ev[1].previous_hash, ev[0].event_hash);
    EXPECT_EQ(log.last_hash(), ev[1].event_hash);
    EXPECT_EQ(ev[0].event_hash.size(), 64u);
    // The hash is SHA-256 of the JSON with an empty event_hash, followed by the previous hash.
    AuditEvent blank = ev[1];
    blank.event_hash.clear();
    EXPECT_EQ(ev[1].event_hash, kelvo_core::hash::sha256_hex(to_json(blank) + ev[0].event_hash));
    EXPECT_TRUE(log.verify_integrity());

    // Each case tampers with a copy in a different way: event 0's actor, event 1's link, one
    // character of event 0's stored hash, or a detail of event 1. The flip writes 'b' over 'a' and
    // 'a' over anything else, so the character always changes.
    for (int field = 0; field < 4; ++field) {
        audit::AuditLog copy = log;
        AuditEvent& e = copy.events_for_test()[field % 2];
        if (field == 0) e.actor = "z";
        if (field == 1) e.previous_hash = "00";
        if (field == 2) e.event_hash[0] = e.event_hash[0] == 'a' ? 'b' : 'a';
        if (field == 3) e.details["a"] = "y";
        EXPECT_FALSE(copy.verify_integrity()) << field;
    }
}

TEST(ComplianceAuditLog, HashIgnoresOwnHashButNotPreviousHash) {
    AuditEvent e = sample("a");
    std::string h = audit::compute_event_hash(e);
    e.event_hash = "ff";
    EXPECT_EQ(audit::compute_event_hash(e), h);
    e.previous_hash = "aa";
    EXPECT_NE(audit::compute_event_hash(e), h);
}

// Success also hands back the line's previous hash. Each bad line fails: truncation, a trailing
// byte or space, non-event JSON, an edited token, and a space insertion that parses to the same
// JSON, which shows the check is on bytes, not parsed values.
TEST(ComplianceAuditFiles, CheckLineAcceptsOnlyTheWrittenBytes) {
    AuditEvent e = sample("a");
    e.previous_hash = std::string(64, '1');
    e.event_hash = audit::compute_event_hash(e);
    std::string line = to_json(e);
    auto ok = audit::check_line(line);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.previous_hash, e.previous_hash);
    const std::string bad[] = {
        line.substr(0, line.size() - 1), line + "x", line + " ", "", "{}", "[]", "null",
        std::string(line).replace(line.find("\"a\""), 3, "\"b\""),  // edited detail
        std::string(line).insert(1, " "),                           // same JSON, other bytes
    };
    for (const std::string& b : bad) EXPECT_FALSE(audit::check_line(b).ok) << b;
}

TEST(ComplianceAuditFiles, StorageVerifiesTheFileChainAndReadsItsTail) {
    TempDir dir;
    auto made = ComplianceModule::create(ComplianceConfig{"acc", "USDT", 1e9}, dir.path);
    auto& module = *std::get<std::unique_ptr<ComplianceModule>>(made);
    // record_trade returns an empty result on success. The tail read back from disk must carry the
    // same hash as the in-memory log's last event.
    ASSERT_FALSE(module.record_trade(trade(1, 2)));
    ASSERT_FALSE(module.record_trade(trade(3, 4)));
    EXPECT_TRUE(module.verify_audit_integrity());
    auto tail = module.storage().read_tail();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->event_hash, module.audit_log().last_hash());
    // A file without its final line feed is broken.
    fs::path file = *fs::directory_iterator(dir.path / "audit_logs");
    std::string text = read_all(file);
    std::ofstream(file, std::ios::trunc) << text.substr(0, text.size() - 1);
    EXPECT_FALSE(module.verify_audit_integrity());
}

// With a threshold of 100000, a notional of exactly 100000 gives no warning, and 150000 gives the
// single Warn event. In doubles, 10.01 − 10 falls just under the 0.01 tolerance, while 10.02 is
// rejected. The rejected trade is not counted, which leaves 3.
TEST(ComplianceModuleCore, LargeTradeWarningAndValidationOrder) {
    TempDir dir;
    auto made = ComplianceModule::create(ComplianceConfig{"acc", "USDT", 100000.0}, dir.path);
    auto& module = *std::get<std::unique_ptr<ComplianceModule>>(made);
    std::vector<kelvo_core::log::Event> seen;
    kelvo_core::log::set_sink([&](const kelvo_core::log::Event& e) { seen.push_back(e); });
    EXPECT_FALSE(module.record_trade(trade(1, 100000)));  // equal: no warning
    EXPECT_FALSE(module.record_trade(trade(1.5, 100000)));
    TradeRecord off = trade(1, 10);
    off.notional_value = 10.01;
    EXPECT_FALSE(module.record_trade(off));  // 0.009999999999999787 is not beyond 0.01
    off.notional_value = 10.02;
    auto err = module.record_trade(off);
    // Resets the sink before the assertions, so nothing writes into the captured vector after it
    // goes out of scope.
    kelvo_core::log::set_sink({});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "Invalid trade data: Notional value mismatch");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "kelvo_compliance");
    EXPECT_EQ(seen[0].level, kelvo_core::log::Level::Warn);
    EXPECT_EQ(seen[0].message, "Large trade detected: 150000 > 100000");
    EXPECT_EQ(module.trade_count(), 3u);
}

// One millisecond before UTC midnight maps to the previous day's file; midnight itself starts the
// next day's file.
TEST(ComplianceAuditFiles, DayFileFollowsTheUtcDateOfTheEvent) {
    audit::FileStorage files("/store");
    const int64_t midnight = 1715990400LL * 1000000000LL;  // 2024-05-18T00:00:00Z
    EXPECT_EQ(files.file_for(kelvo_core::UtcDateTime::of(kelvo_core::UtcTime{midnight - 1000000})), fs::path("/store/audit_logs/2024-05-17.jsonl"));
    EXPECT_EQ(files.file_for(kelvo_core::UtcDateTime::of(kelvo_core::UtcTime{midnight})), fs::path("/store/audit_logs/2024-05-18.jsonl"));
}

TEST(ComplianceFiles, NamesStayInTheirDirectoryAndAppendsAccumulate) {
    const std::pair<std::string, bool> names[] = {
        {"2024-05-17.jsonl", true}, {"a..b", true}, {"", false}, {".", false}, {"..", false},
        {"../x", false},            {"a/b", false}, {std::string("a\0b", 3), false},
    };
    // A name that merely contains ".." is accepted. Empty, ".", "..", any separator and an
    // embedded NUL are refused.
    for (const auto& [name, ok] : names) EXPECT_EQ(files::is_plain_name(name), ok) << name;
    EXPECT_FALSE(is_safe_directory_name("a\\b"));
    EXPECT_TRUE(is_safe_directory_name("acc-001"));

    TempDir dir;
    // A falsy result means success, and repeated appends to one name accumulate.
    EXPECT_FALSE(files::durable_append(dir.path, "f.jsonl", "one\n"));
    EXPECT_FALSE(files::durable_append(dir.path, "f.jsonl", "two\n"));
    EXPECT_EQ(read_all(dir.path / "f.jsonl"), "one\ntwo\n");
    // A name leaving the directory is refused at the Open stage, and nothing is created outside. A
    // missing directory reports the operating-system error text.
    auto refused = files::durable_append(dir.path, "../escape", "x");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->stage, files::AppendFailure::Stage::Open);
    EXPECT_FALSE(fs::exists(dir.path.parent_path() / "escape"));
    auto missing = files::durable_append(dir.path / "gone", "f", "x");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text, "No such file or directory (os error 2)");
}
