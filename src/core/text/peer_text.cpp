#include "core/text/peer_text.hpp"

#include <utility>

namespace kelvo_core::text {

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
        out.append(text, done, at - done);
        out += "***";
        done = at + secret.size();
        at = text.find(secret, done);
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
