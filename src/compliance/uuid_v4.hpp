// Random (version 4) UUIDs from the system random source, for trade and audit-event identifiers.
// (A v4 generator belongs next to the shared v7 one in core/id; it lives here until the shared layer has one.)
#pragma once

#include "core/id/uuid.hpp"

namespace kelvo_compliance {

// A fresh version-4 UUID. The random bytes come from getrandom(2) in blocks; should the system source fail, the
// bytes come from std::random_device instead (an identifier is always produced).
kelvo_core::Uuid new_uuid_v4();

}  // namespace kelvo_compliance
