/*
 * Signs Binance requests. timestamped appends the timestamp pair. signed_query hashes that text
 * followed by the body and appends the hex signature pair. sign_payload returns the bare
 * signature. sign_query builds a key from the secret on each call, while the others reuse a
 * prepared HmacKey.
 */
#include "exchange/sign/binance.hpp"

#include <charconv>
#include <chrono>

namespace kelvo_exchange::binance {

std::string sign_query(std::string_view query, std::string_view secret) {
    return sign_payload(sign::HmacKey(secret), query);
}

std::string sign_payload(const sign::HmacKey& key, std::string_view query, std::string_view body) {
    std::string out;
    sign::append_hex(out, key.mac(query, body));
    return out;
}

std::string timestamped(std::string_view query, int64_t timestamp_ms) {
    std::string q;
    q.reserve(query.size() + 32);
    q.append(query);
    q.append(query.empty() ? "timestamp=" : "&timestamp=");
    char digits[24];
    // An int64 takes at most 20 characters with its sign, so 24 bytes always hold it.
    auto r = std::to_chars(digits, digits + sizeof digits, timestamp_ms);
    q.append(digits, r.ptr);
    return q;
}

std::string signed_query(const sign::HmacKey& key, std::string_view query, int64_t timestamp_ms,
                         std::string_view body) {
    std::string q = timestamped(query, timestamp_ms);
    sign::Mac mac = key.mac(q, body);
    // 11 is the length of "&signature=" and 64 is the number of hex digits in the 32-byte MAC.
    q.reserve(q.size() + 11 + 64);
    q.append("&signature=");
    sign::append_hex(q, mac);
    return q;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace kelvo_exchange::binance
