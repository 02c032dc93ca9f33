#include "core/text/peer_text.hpp"

#include <utility>

namespace kelvo_core::text {

namespace {

bool word_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool hex_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the secret found at [at, at + n) of `text` stands whole: its first and last characters, where they are
// letters or digits, do not run on into more of them. A percent escape right before it ("%3D" of an encoded '=')
// ends the word before it, so a key echoed in an encoded query is still found.
bool stands_whole(std::string_view text, size_t at, size_t n) {
    bool open = at == 0 || !word_byte(text[at]) || !word_byte(text[at - 1]) ||
                (at >= 3 && text[at - 3] == '%' && hex_byte(text[at - 2]) && hex_byte(text[at - 1]));
    size_t end = at + n;
    bool close = end == text.size() || !word_byte(text[end - 1]) || !word_byte(text[end]);
    return open && close;
}

}  // namespace

size_t utf8_prefix(std::string_view text, size_t max) {
    if (text.size() <= max) return text.size();
    size_t cut = max;
    // Byte `cut` is the first byte left out: step back while it continues a character (10xxxxxx).
    while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
    return cut;
}

void mask_secret(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    size_t at = text.find(secret);
    if (at == std::string::npos) return;
    // Built in one pass: a peer that echoes the key a million times costs one copy, not one shift per echo.
    std::string out;
    out.reserve(text.size());
    size_t done = 0;
    while (at != std::string::npos) {
        if (stands_whole(text, at, secret.size())) {
            out.append(text, done, at - done);
            out += "***";
            done = at + secret.size();
            at = text.find(secret, done);
        } else {
            at = text.find(secret, at + 1);
        }
    }
    out.append(text, done);
    text = std::move(out);
}

std::string cut_peer_text(std::string_view text, size_t max) {
    size_t keep = utf8_prefix(text, max);
    std::string out(text.substr(0, keep));
    if (keep < text.size()) out += "...<truncated>";
    return out;
}

}  // namespace kelvo_core::text
