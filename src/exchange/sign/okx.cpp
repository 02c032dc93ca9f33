/*
 * Builds OKX request signatures. timestamp_now formats the current UTC time. sign_request
 * upper-cases the method and signs timestamp, method, path and body with a key made from the
 * secret. build_headers packs the API key, that same timestamp, the signature and the passphrase
 * for the request headers. The signature covers the returned timestamp, so the request must send
 * exactly that text.
 */
#include "exchange/sign/okx.hpp"

#include "core/time/utc.hpp"

#include <cstdio>

namespace kelvo_exchange::okx {

std::string timestamp_text(int64_t unix_ns) {
    constexpr int64_t kNsPerMs = 1000000, kMsPerDay = 86400000;
    int64_t ms = unix_ns / kNsPerMs;
    if (unix_ns % kNsPerMs < 0) --ms;  // truncate towards the past
    // Splits into a day and a millisecond of the day in [0, 86400000). For example, ms = -1 gives
    // day -1 and msod 86399999, which is 23:59:59.999 on the day before the epoch.
    int64_t days = ms / kMsPerDay, msod = ms % kMsPerDay;
    if (msod < 0) {
        msod += kMsPerDay;
        --days;
    }
    int64_t y;
    unsigned m, d;
    kelvo_core::civil_from_days(days, y, m, d);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", (long long)y, m, d,
                          (unsigned)(msod / 3600000), (unsigned)(msod / 60000 % 60), (unsigned)(msod / 1000 % 60),
                          (unsigned)(msod % 1000));
    return std::string(buf, (size_t)n);
}

std::string timestamp_now() { return timestamp_text(kelvo_core::UtcTime::now().ns); }

std::string signature(const sign::HmacKey& key, std::string_view timestamp, std::string_view method,
                      std::string_view path, std::string_view body) {
    std::string prehash;
    prehash.reserve(timestamp.size() + method.size() + path.size() + body.size());
    prehash.append(timestamp).append(method).append(path).append(body);
    return sign::base64(key.mac(prehash));
}

std::pair<std::string, std::string> sign_request(std::string_view method, std::string_view path,
                                                 std::string_view body, std::string_view secret) {
    std::string ts = timestamp_now();
    std::string upper(method);
    // Only ASCII a-z change, whatever the locale: "post" becomes "POST".
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    std::string sig = signature(sign::HmacKey(secret), ts, upper, path, body);
    return {std::move(ts), std::move(sig)};
}

OkxHeaders build_headers(std::string_view api_key, std::string_view secret, std::string_view passphrase,
                         std::string_view method, std::string_view path, std::string_view body) {
    auto [ts, sig] = sign_request(method, path, body, secret);
    return OkxHeaders{std::string(api_key), std::move(ts), std::move(sig), std::string(passphrase)};
}

}  // namespace kelvo_exchange::okx
