#include "core/id/uuid_v4.hpp"

#include <openssl/rand.h>

namespace kelvo_core {

std::optional<Uuid> uuid_v4() {
    Uuid u;
    if (RAND_bytes(u.bytes.data(), (int)u.bytes.size()) != 1) return std::nullopt;
    u.bytes[6] = (uint8_t)((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = (uint8_t)((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

}  // namespace kelvo_core
