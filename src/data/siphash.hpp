// SipHash-1-3 under the fixed all-zero 128-bit key: the data service's cache key. The same input gives the same
// key in every run and process (it equals CPython's bytes hash with PYTHONHASHSEED=0, as an unsigned value).
// The key is public, so the value identifies a request only together with the request itself (the cache compares
// both). Computed through OpenSSL's EVP_MAC "SIPHASH" with c-rounds 1 and d-rounds 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvo_data {

uint64_t siphash13_zero_key(const void* data, size_t size);
inline uint64_t siphash13_zero_key(std::string_view bytes) { return siphash13_zero_key(bytes.data(), bytes.size()); }

}  // namespace kelvo_data
