// The in-memory audit hash chain: every event carries the SHA-256 hash of its predecessor and its own hash.
// Invariant after each append: event i's previous_hash is event i-1's event_hash (the chain's starting hash for the
// first one) and last_hash is the last event's event_hash.
#pragma once

#include "compliance/types.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvo_compliance::audit {

// The event's hash: SHA-256 over its compact JSON with event_hash "" followed by its previous_hash, as 64
// lower-case hex digits.
std::string compute_event_hash(const AuditEvent& event);
// The same over a JSON text that already has event_hash "" (`json`) and the previous hash.
std::string hash_of(std::string_view json_with_empty_hash, std::string_view previous_hash);

class AuditLog {
public:
    AuditLog() = default;
    // A chain that continues an earlier one whose last hash was `start_hash` ("" for a new chain).
    explicit AuditLog(std::string start_hash) : start_hash_(start_hash), last_hash_(std::move(start_hash)) {}

    // Sets the event's previous_hash and event_hash and appends it.
    void log_event(AuditEvent event);
    // Appends an event whose hashes were already filled (previous_hash must be last_hash()).
    void append_linked(AuditEvent event);
    bool verify_integrity() const;

    const std::string& last_hash() const { return last_hash_; }
    const std::string& start_hash() const { return start_hash_; }
    size_t size() const { return events_.size(); }
    const std::vector<AuditEvent>& events() const { return events_; }
    std::vector<AuditEvent>& events_for_test() { return events_; }

private:
    std::vector<AuditEvent> events_;
    std::string start_hash_;
    std::string last_hash_;
};

}  // namespace kelvo_compliance::audit
