// OKX v5 request signing: Base64 HMAC-SHA256 keyed with the API secret over timestamp + method + request path (with
// its query) + body, no separators. The timestamp is UTC "YYYY-MM-DDTHH:MM:SS.mmmZ", milliseconds truncated.
#pragma once

#include "exchange/sign/hmac.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo_exchange::okx {

struct OkxHeaders {
    std::string api_key;
    std::string timestamp;
    std::string sign;
    std::string passphrase;
};

// The timestamp text of a point in time given as nanoseconds since the Unix epoch.
std::string timestamp_text(int64_t unix_ns);
std::string timestamp_now();

// The Base64 signature of the pre-hash text; the method is used as given.
std::string signature(const sign::HmacKey& key, std::string_view timestamp, std::string_view method,
                      std::string_view path, std::string_view body);

// (timestamp text, signature) with the method upper-cased.
std::pair<std::string, std::string> sign_request(std::string_view method, std::string_view path,
                                                 std::string_view body, std::string_view secret);
OkxHeaders build_headers(std::string_view api_key, std::string_view secret, std::string_view passphrase,
                         std::string_view method, std::string_view path, std::string_view body);

}  // namespace kelvo_exchange::okx
