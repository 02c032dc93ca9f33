// Tracker errors; their debug form is the text Python sees ("Io(\"No such file or directory (os error 2)\")").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo_tracker {

struct TrackerError {
    enum class Kind { Network, Io, Parse, Auth, RateLimited, ExperimentNotFound, RunNotFound, ArtifactTooLarge, Config, Serialization };

    Kind kind;
    std::string text;
    uint64_t size = 0;   // ArtifactTooLarge
    uint64_t limit = 0;  // ArtifactTooLarge

    static TrackerError io(std::string m) { return TrackerError{Kind::Io, std::move(m)}; }
    static TrackerError serialization(std::string m) { return TrackerError{Kind::Serialization, std::move(m)}; }

    std::string debug() const;
};

// Success, or the error that stopped the operation.
using TrackerStatus = std::optional<TrackerError>;

}  // namespace kelvo_tracker
