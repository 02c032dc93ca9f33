/*
 * Renders a TrackerError in its debug form, the kind name wrapped around the quoted text.
 * RateLimited is the bare name, and ArtifactTooLarge shows its size and limit in braces.
 */
#include "tracker/error.hpp"

#include "core/text/float_text.hpp"

namespace kelvo_tracker {

std::string TrackerError::debug() const {
    using K = Kind;
    // name stays empty only for a kind outside the enum, which then prints as just the
    // parenthesized quoted text.
    const char* name = "";
    switch (kind) {
        case K::Network: name = "Network"; break;
        case K::Io: name = "Io"; break;
        case K::Parse: name = "Parse"; break;
        case K::Auth: name = "Auth"; break;
        case K::RateLimited: return "RateLimited";
        case K::ExperimentNotFound: name = "ExperimentNotFound"; break;
        case K::RunNotFound: name = "RunNotFound"; break;
        case K::ArtifactTooLarge:
            return "ArtifactTooLarge { size: " + std::to_string(size) + ", limit: " + std::to_string(limit) + " }";
        case K::Config: name = "Config"; break;
        case K::Serialization: name = "Serialization"; break;
    }
    return std::string(name) + "(" + kelvo_core::text::debug_quoted(text) + ")";
}

}  // namespace kelvo_tracker
