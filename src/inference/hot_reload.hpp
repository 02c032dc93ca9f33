// Hot reload of a serving engine's model: a fresh session is built from the configured model file beside the serving
// one (engine lock shared) and swapped in (engine lock exclusive), so serving stops only for the swap of one handle.
// Versions count successful reloads; each one is logged at INFO with the file's SHA-256 checksum.
#pragma once

#include "inference/engine.hpp"

#include <atomic>
#include <cstdint>
#include <string>

namespace kelvo_inference {

// Lower-case hex SHA-256 of the whole file, or `ModelLoadFailed` carrying the operating system's text.
Result<std::string> compute_sha256(const std::string& path);

class ModelHotReloader {
public:
    // Only `config.path` is read: the file every reload rebuilds from.
    ModelHotReloader(ModelConfig config, SharedEngine engine) : config_(std::move(config)), engine_(std::move(engine)) {}

    // Rebuilds and swaps in the session; the new version, or the error of the step that failed (the engine then
    // keeps serving its previous session and the version stays).
    Result<uint64_t> reload();
    // 0 when never reloaded.
    uint64_t version() const { return version_.load(std::memory_order_acquire); }
    const ModelConfig& config() const { return config_; }

private:
    ModelConfig config_;
    SharedEngine engine_;
    std::atomic<uint64_t> version_{0};
};

}  // namespace kelvo_inference
