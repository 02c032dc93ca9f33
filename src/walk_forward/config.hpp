// The fold configuration of walk-forward validation: sizes in samples, the window kind and the embargo fraction.
// Read leniently from its JSON text form; `validate` gives the first rule a configuration breaks.
#pragma once

#include "core/json/record_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo_walk_forward {

// Rolling: the training range keeps `train_size` samples and moves with the fold. Expanding: it starts at 0.
enum class WindowType { Rolling, Expanding };

// "Rolling" / "Expanding" (the configuration texts are the lower-case "rolling" / "expanding").
const char* display_name(WindowType w);

struct WalkForwardConfig {
    uint64_t train_size = 0;
    uint64_t validation_size = 0;
    uint64_t test_size = 0;
    uint64_t step_size = 0;
    WindowType window_type = WindowType::Rolling;
    uint64_t purge_gap = 0;
    double embargo_pct = 0.01;

    // The first rule broken ("train_size must be > 0", ...), or nothing.
    std::optional<std::string> validate() const;
};

// Reads the JSON text form (required keys train_size, test_size, step_size, window_type; unknown keys ignored).
std::variant<WalkForwardConfig, kelvo_core::json::ReadError> read_config(std::string_view json_text);

}  // namespace kelvo_walk_forward
