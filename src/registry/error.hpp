// The registry's errors. Each reaches Python through its diagnostic text only: the member name, then its payload
// ("VersionNotFound(\"m\", \"1.0.3\")", "InvalidTransition { from: Production, to: Production }").
#pragma once

#include "core/types/result.hpp"

#include "registry/types.hpp"

#include <string>
#include <utility>
#include <variant>

namespace kelvo_registry {

struct RegistryError {
    enum class Kind {
        ModelNotFound,
        VersionNotFound,
        NoProductionVersion,
        InvalidVersion,
        InvalidTransition,
        StorageError,
        ArtifactNotFound,
        ConfigError,
        RollbackFailed,
        IndexCorrupted,
        Io,
        Serialization,
    };

    Kind kind;
    std::string text;     // the one text payload (model name, message, key, version text)
    std::string version;  // VersionNotFound: the version text
    ModelStage from = ModelStage::Staging;
    ModelStage to = ModelStage::Staging;

    static RegistryError of(Kind k, std::string text) { return RegistryError{k, std::move(text), {}}; }
    static RegistryError version_not_found(std::string name, std::string version) {
        return RegistryError{Kind::VersionNotFound, std::move(name), std::move(version)};
    }
    static RegistryError invalid_transition(ModelStage from, ModelStage to) {
        return RegistryError{Kind::InvalidTransition, {}, {}, from, to};
    }

    std::string diagnostic() const;
};

// A value or the error that stopped the operation.
template <class T>
using Result = kelvo_core::Result<T, RegistryError>;

using kelvo_core::Unit;
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace kelvo_registry
