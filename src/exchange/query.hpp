// Query strings of exchange requests. Every key and value is percent-encoded (RFC 3986: only the unreserved
// characters A-Z a-z 0-9 - . _ ~ stay as they are), so text from outside ("&", "=", "#", non-ASCII in a symbol or
// an id) can never add, end or override a signed parameter. Ordinary symbols and UUIDs come out unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kelvo_exchange {

void append_percent_encoded(std::string& out, std::string_view text);
std::string percent_encode(std::string_view text);

class Query {
public:
    Query& add(std::string_view key, std::string_view value);
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// "{path}?{query}", or the path alone for an empty query.
std::string with_query(std::string_view path, const Query& query);

}  // namespace kelvo_exchange
