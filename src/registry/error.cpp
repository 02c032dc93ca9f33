/*
 * Renders a RegistryError as the text Python sees. kind_name maps each Kind to its enumerator
 * spelling, and diagnostic appends the payload in one of three shapes, chosen by the kind.
 */
#include "registry/error.hpp"

#include "core/text/float_text.hpp"

namespace kelvo_registry {

namespace {

const char* kind_name(RegistryError::Kind k) {
    using K = RegistryError::Kind;
    switch (k) {
        case K::ModelNotFound: return "ModelNotFound";
        case K::VersionNotFound: return "VersionNotFound";
        case K::NoProductionVersion: return "NoProductionVersion";
        case K::InvalidVersion: return "InvalidVersion";
        case K::InvalidTransition: return "InvalidTransition";
        case K::StorageError: return "StorageError";
        case K::ArtifactNotFound: return "ArtifactNotFound";
        case K::ConfigError: return "ConfigError";
        case K::RollbackFailed: return "RollbackFailed";
        case K::IndexCorrupted: return "IndexCorrupted";
        case K::Io: return "Io";
        case K::Serialization: return "Serialization";
    }
    // Reached only for a value outside the listed enumerators; the diagnostic then starts with an
    // empty name.
    return "";
}

}  // namespace

std::string RegistryError::diagnostic() const {
    using kelvo_core::text::debug_quoted;
    std::string out = kind_name(kind);
    if (kind == Kind::InvalidTransition)
        return out + " { from: " + stage_debug_name(from) + ", to: " + stage_debug_name(to) + " }";
    // Every kind except InvalidTransition prints its quoted text. VersionNotFound also adds the
    // quoted version, so name "m" and version "1.0.3" give VersionNotFound("m", "1.0.3").
    out += "(" + debug_quoted(text);
    if (kind == Kind::VersionNotFound) out += ", " + debug_quoted(version);
    return out + ")";
}

}  // namespace kelvo_registry
