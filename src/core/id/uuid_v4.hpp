// Random (version-4) UUIDs from the system random source, beside the time-ordered v7 generator of uuid.hpp.
#pragma once

#include "core/id/uuid.hpp"

#include <optional>

namespace kelvo_core {

// 16 bytes of OpenSSL's RAND_bytes with the version nibble set to 4 and the variant bits to 10; nullopt when the
// random source cannot deliver.
std::optional<Uuid> uuid_v4();

}  // namespace kelvo_core
