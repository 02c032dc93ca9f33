// A trading agent's run, one record per bar (thought, tool action, observation, reward, cumulative profit and loss),
// collected in memory and written as one pretty JSON file on request.
#pragma once

#include "core/files/confined.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_llm::trading {

inline constexpr const char* kVersion = "0.11.0";

struct BarAction {
    std::string tool;
    nlohmann::ordered_json args;
};

struct TrajectoryBar {
    uint64_t bar_id = 0;
    int64_t ts = 0;
    std::string thought;
    std::optional<BarAction> action;
    std::optional<std::string> observation;
    double reward = 0.0;
    double cum_pnl = 0.0;
};

class TrajectoryRecorder {
public:
    TrajectoryRecorder(uint64_t seed, std::string instrument, std::string provider, std::string model);

    void record(TrajectoryBar bar) { bars_.push_back(std::move(bar)); }
    // The pretty JSON text of the whole trajectory (two-space indentation, no newline after the closing brace).
    std::string serialize() const;
    // Writes serialize() to `path` through a temporary file in its directory (write, fsync, rename), so the target
    // is replaced whole or left as it was. Refused, touching nothing: an empty path, a path holding NUL, and a
    // target that exists but is not a regular file (directory, FIFO, device, socket, symbolic link). No directory
    // is created. The recorder never changes.
    std::optional<kelvo_core::files::FileError> flush(const std::string& path) const;

    const std::string& version() const { return version_; }
    const std::string& run_id() const { return run_id_; }
    void set_run_id(std::string id) { run_id_ = std::move(id); }
    const std::string& instrument() const { return instrument_; }
    const std::string& provider() const { return provider_; }
    const std::string& model() const { return model_; }
    uint64_t seed() const { return seed_; }
    const std::vector<TrajectoryBar>& bars() const { return bars_; }

private:
    std::string version_ = kVersion;
    std::string run_id_;
    std::string instrument_;
    std::string provider_;
    std::string model_;
    uint64_t seed_;
    std::vector<TrajectoryBar> bars_;
};

}  // namespace kelvo_llm::trading
