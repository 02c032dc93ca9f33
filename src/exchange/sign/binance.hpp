// Binance request signing: HMAC-SHA256 keyed with the API secret, written as 64 lower-case hex digits, over exactly
// the bytes sent: the query text without the signature pair, then the body (no separator between them).
#pragma once

#include "exchange/sign/hmac.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo_exchange::binance {

std::string sign_query(std::string_view query, std::string_view secret);
// The signature of query + body with a prepared key.
std::string sign_payload(const sign::HmacKey& key, std::string_view query, std::string_view body = {});

// "{query}&timestamp={t}" ("timestamp={t}" for an empty query).
std::string timestamped(std::string_view query, int64_t timestamp_ms);
// The URL query of a signed request: the timestamped query, then "&signature=" and the signature over the
// timestamped query followed by `body`.
std::string signed_query(const sign::HmacKey& key, std::string_view query, int64_t timestamp_ms,
                         std::string_view body = {});

// Whole milliseconds since the Unix epoch, truncated.
int64_t now_ms();

}  // namespace kelvo_exchange::binance
