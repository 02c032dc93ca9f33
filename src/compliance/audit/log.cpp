/*
 * Keeps the audit hash chain in memory: log_event links each event to the running last hash and
 * hashes it, append_linked trusts hashes already filled, and verify_integrity walks the chain from
 * the start hash recomputing every hash.
 */
#include "compliance/audit/log.hpp"

#include "core/hash/sha256.hpp"

namespace kelvo_compliance::audit {

std::string hash_of(std::string_view json_with_empty_hash, std::string_view previous_hash) {
    kelvo_core::hash::Sha256 h;
    h.update(json_with_empty_hash);
    h.update(previous_hash);
    return kelvo_core::hash::hex(h.finish());
}

std::string compute_event_hash(const AuditEvent& event) {
    return hash_of(to_json(event, /*blank_hash=*/true), event.previous_hash);
}

void AuditLog::log_event(AuditEvent event) {
    // Set before hashing, because the JSON being hashed includes previous_hash.
    event.previous_hash = last_hash_;
    event.event_hash = hash_of(to_json(event, /*blank_hash=*/true), event.previous_hash);
    last_hash_ = event.event_hash;
    events_.push_back(std::move(event));
}

void AuditLog::append_linked(AuditEvent event) {
    last_hash_ = event.event_hash;
    events_.push_back(std::move(event));
}

bool AuditLog::verify_integrity() const {
    std::string expected = start_hash_;
    for (const AuditEvent& e : events_) {
        if (e.previous_hash != expected) return false;
        if (compute_event_hash(e) != e.event_hash) return false;
        expected = e.event_hash;
    }
    // With no events this holds only while last_hash still equals the start hash.
    return expected == last_hash_;
}

}  // namespace kelvo_compliance::audit
