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

// Every occurrence of the whole `secret` in `text` replaced by "***", wherever it stands, also inside a longer word
// (nothing for an empty secret). Callers that would rather keep a peer's words than hide a trivially short test key
// skip the call for such keys (the chat back end masks keys of 8 bytes or more).
void mask_secret(std::string& text, std::string_view secret);

// `text` cut to at most `max` bytes (see utf8_prefix), followed by "...<truncated>" when anything was cut.
std::string cut_peer_text(std::string_view text, size_t max = 256);

}  // namespace kelvo_core::text
