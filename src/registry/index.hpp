// The per-model index file "registry.json": every version of one model, oldest first, as pretty JSON with the keys
// in declared order. Written after every change; read back when a registry first meets a model name, and then
// checked field by field (a corrupt or hostile index is refused, never trusted).
#pragma once

#include "registry/error.hpp"
#include "registry/types.hpp"

#include <string>
#include <vector>

namespace kelvo_registry {

inline constexpr const char* kIndexFileName = "registry.json";

// The index text; Serialization when a creation time lies before the Unix epoch.
Result<std::string> index_text(const std::vector<ModelVersion>& versions);

// The versions of model `name` read from an index text. Every entry must name that model, carry the storage key the
// registry gives its version, and appear once; at most one may be in production. Failures are IndexCorrupted
// messages beginning with `where`.
Result<std::vector<ModelVersion>> parse_index(const std::string& name, const std::string& text, const std::string& where);

// The storage key of a version: "{name}/{version}/model.bin".
std::string artifact_key(const std::string& name, const SemVer& v);

}  // namespace kelvo_registry
