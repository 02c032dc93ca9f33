/*
 * Builds and checks the hash chain. record fills an entry, links it to the previous entry's digest
 * and stores entry_digest of its own fields. verify_chain walks from the first entry and
 * recomputes each id, link and digest. Both depend on entry_digest feeding the fields in one fixed
 * order.
 */
#include "harness/audit.hpp"

#include "harness/blake3.hpp"
#include "harness/circuit_breaker.hpp"

namespace kelvo_harness {

namespace {

// Eight bytes, least significant first, so digests do not depend on host byte order.
void put_u64(blake3::Hasher& h, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    h.update(b, 8);
}

// Each text preceded by its byte length, so no two different field splits give the same input.
void put_text(blake3::Hasher& h, std::string_view s) {
    put_u64(h, s.size());
    h.update(s);
}

}  // namespace

Digest16 AuditChain::entry_digest(const AuditEntry& e) {
    blake3::Hasher h;
    put_u64(h, e.entry_id);
    put_u64(h, e.timestamp);
    put_text(h, e.event_type);
    put_text(h, e.agent_id);
    put_text(h, e.action);
    // The entry's own hash is left out, since it is the output.
    h.update(e.details_hash.data(), e.details_hash.size());
    h.update(e.prev_hash.data(), e.prev_hash.size());
    Digest16 d;
    h.finalize(d.data(), d.size());
    return d;
}

uint64_t AuditChain::record(std::string_view event_type, std::string_view agent_id, std::string_view action,
                            std::string_view details) {
    AuditEntry e;
    // Ids equal positions in the vector, which verify_chain checks.
    e.entry_id = entries_.size();
    e.timestamp = clock_ ? clock_() : unix_seconds_now();
    e.event_type = event_type;
    e.agent_id = agent_id;
    e.action = action;
    e.details_hash = blake3::hash<16>(details);
    // The first entry keeps an all-zero prev_hash, which is what verify_chain expects at position
    // 0.
    if (!entries_.empty()) e.prev_hash = entries_.back().hash;
    e.hash = entry_digest(e);
    entries_.push_back(std::move(e));
    return entries_.back().entry_id;
}

bool AuditChain::verify_chain() const {
    const Digest16 zero{};
    for (size_t k = 0; k < entries_.size(); ++k) {
        const AuditEntry& e = entries_[k];
        if (e.entry_id != k) return false;
        if (e.prev_hash != (k == 0 ? zero : entries_[k - 1].hash)) return false;
        if (e.hash != entry_digest(e)) return false;
    }
    return true;
}

std::vector<const AuditEntry*> AuditChain::recent_entries(uint64_t n) const {
    // An n at least the entry count returns every entry; with 5 entries and n = 2, start is 3. The
    // pointers stay valid only until the next record, which may reallocate the vector.
    const size_t start = n >= entries_.size() ? 0 : entries_.size() - size_t(n);
    std::vector<const AuditEntry*> out;
    out.reserve(entries_.size() - start);
    for (size_t k = start; k < entries_.size(); ++k) out.push_back(&entries_[k]);
    return out;
}

}  // namespace kelvo_harness
