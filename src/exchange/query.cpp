/*
 * Percent-encodes query keys and values and builds request query text. Query::add joins each pair
 * as key=value with '&' between pairs, and with_query puts the result after '?'. Each byte is
 * checked against a 256-entry table built at compile time, so bytes 128-255 and every reserved
 * character are escaped.
 */
#include "exchange/query.hpp"

#include <array>

namespace kelvo_exchange {

namespace {

// 1 for the characters RFC 3986 leaves unreserved.
constexpr auto kUnreserved = [] {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    t['-'] = t['.'] = t['_'] = t['~'] = true;
    return t;
}();

}  // namespace

// Hot path of every signed request: runs of unreserved characters are appended whole.
void append_percent_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t i = 0, n = text.size();
    while (i < n) {
        size_t run = i;
        while (run < n && kUnreserved[(unsigned char)text[run]]) ++run;
        out.append(text.data() + i, run - i);
        // When the run reaches the end, there is no byte left to escape.
        if (run == n) break;
        unsigned char c = (unsigned char)text[run];
        // Upper-case hex of the byte's high and low nibbles: a space (0x20) becomes %20 and byte
        // 0xC3 becomes %C3.
        char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 3);
        i = run + 1;
    }
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_percent_encoded(out, text);
    return out;
}

Query& Query::add(std::string_view key, std::string_view value) {
    // Only the first pair reserves. After that the capacity is at least 128, so this check does
    // nothing.
    if (text_.capacity() < 128) text_.reserve(128);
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
