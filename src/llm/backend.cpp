/*
 * Renders each LLMError kind as its user-visible text. Only the rate-limited and context-overflow
 * kinds build their text from numeric fields instead of text_.
 */
#include "llm/backend.hpp"

namespace kelvo_llm {

std::string LLMError::display() const {
    switch (kind_) {
        case Kind::Network: return "network error: " + text_;
        case Kind::Auth: return "auth error: " + text_;
        case Kind::RateLimited:
            // A missing Retry-After shows as "None" and a parsed one as "Some(n)", so 5 gives
            // "rate limited (retry_after=Some(5)s)".
            return "rate limited (retry_after=" +
                   (retry_after_ ? "Some(" + std::to_string(*retry_after_) + ")" : std::string("None")) + "s)";
        case Kind::Parse: return "parse error: " + text_;
        case Kind::ContextOverflow:
            return "context window overflow: " + std::to_string(needed_) + " > " + std::to_string(window_);
        case Kind::MockExhausted: return "mock backend responses exhausted";
        case Kind::Backend: return "backend error: " + text_;
    }
    return text_;
}

}  // namespace kelvo_llm
