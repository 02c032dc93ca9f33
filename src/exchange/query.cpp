#include "exchange/query.hpp"

namespace kelvo_exchange {

void append_percent_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        unsigned char c = (unsigned char)ch;
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_percent_encoded(out, text);
    return out;
}

Query& Query::add(std::string_view key, std::string_view value) {
    if (!text_.empty()) text_ += '&';
    append_percent_encoded(text_, key);
    text_ += '=';
    append_percent_encoded(text_, value);
    return *this;
}

std::string with_query(std::string_view path, const Query& query) {
    std::string out(path);
    if (!query.empty()) {
        out += '?';
        out += query.text();
    }
    return out;
}

}  // namespace kelvo_exchange
