// Texts a remote peer sent us, made fit for an error message or a log line: our own secrets (a key, a signature the
// peer echoes back) replaced by "***", and the text cut to a bounded length on a character boundary, so a peer can
// neither read our secrets back from our errors nor grow them without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo_core::text {

// The longest length of at most `max` bytes that does not end inside a UTF-8 character of `text`.
size_t utf8_prefix(std::string_view text, size_t max);

// Every occurrence of `secret` in `text` that stands whole replaced by "***" (nothing for an empty secret). An
// occurrence stands whole unless the letters or digits at its ends run on into more of them: the key "k" leaves
// "tokens" alone, while "key=k", "[k]" and "k," are masked. A secret is masked as a whole, never letter by letter.
void mask_secret(std::string& text, std::string_view secret);

// `text` cut to at most `max` bytes (see utf8_prefix), followed by "...<truncated>" when anything was cut.
std::string cut_peer_text(std::string_view text, size_t max = 256);

}  // namespace kelvo_core::text
