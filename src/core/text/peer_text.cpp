#include "core/text/peer_text.hpp"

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
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

std::string cut_peer_text(std::string_view text, size_t max) {
    size_t keep = utf8_prefix(text, max);
    std::string out(text.substr(0, keep));
    if (keep < text.size()) out += "...<truncated>";
    return out;
}

}  // namespace kelvo_core::text
