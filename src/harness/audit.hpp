// The audit chain: an append-only, in-memory log of what agents did. Each entry's BLAKE3 digest covers its id, time,
// texts (each preceded by its length) and the previous entry's digest, so a changed, removed, inserted or reordered
// entry fails verification. The details text itself is not kept, only its digest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_harness {

using Digest16 = std::array<uint8_t, 16>;

struct AuditEntry {
    uint64_t entry_id = 0;
    uint64_t timestamp = 0;  // whole Unix seconds
    std::string event_type;
    std::string agent_id;
    std::string action;
    Digest16 details_hash{};
    Digest16 prev_hash{};
    Digest16 hash{};
};

class AuditChain {
public:
    using Clock = std::function<uint64_t()>;
    explicit AuditChain(Clock clock = {}) : clock_(std::move(clock)) {}

    uint64_t record(std::string_view event_type, std::string_view agent_id, std::string_view action,
                    std::string_view details);
    // Recomputes every digest and checks every link; an empty chain is valid.
    bool verify_chain() const;
    uint64_t entry_count() const { return entries_.size(); }
    // The last n entries, oldest first.
    std::vector<const AuditEntry*> recent_entries(uint64_t n) const;

    // The chain digest of an entry from its fields (exposed for tests and verification).
    static Digest16 entry_digest(const AuditEntry& e);
    std::vector<AuditEntry>& entries_for_test() { return entries_; }

private:
    std::vector<AuditEntry> entries_;
    Clock clock_;
};

}  // namespace kelvo_harness
