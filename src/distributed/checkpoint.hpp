// Training checkpoints and step metrics as compact JSON text: byte strings as arrays of 0..255, floats in the
// shortest form that reads back as a float, NaN and infinities as null (read back as NaN in step metrics).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_distributed {

struct StepMetrics {
    uint64_t step = 0;
    double episode_reward_mean = 0.0;
    double episode_len_mean = 0.0;
    double policy_loss = 0.0;
    double value_loss = 0.0;
    double entropy = 0.0;
    double fps = 0.0;

    std::string to_json() const;
    void append_json(std::string& out) const;
};

struct TrainingCheckpoint {
    uint64_t iteration = 0;
    std::vector<uint8_t> policy_state;
    std::vector<uint8_t> optimizer_state;
    std::vector<uint8_t> rng_state;
    std::vector<StepMetrics> metrics_history;
    uint64_t timestamp_ms = 0;

    std::string to_json() const;
    // The checkpoint, or the reader's message.
    static std::variant<TrainingCheckpoint, std::string> from_json(std::string_view text);
};

}  // namespace kelvo_distributed
