// The errors of the hyper-parameter search. The display text is what a Python caller sees (as a RuntimeError).
#pragma once

#include <cstdint>
#include <string>

namespace kelvo_hpo {

struct HPOError {
    enum class Kind { Config, SearchSpace, TrialFailed, Optuna, DirectionsLengthMismatch, NoValues, Io, Serialization };
    Kind kind;
    std::string message;     // Config, SearchSpace, TrialFailed, Optuna, Io, Serialization
    int32_t trial_id = 0;    // TrialFailed, NoValues
    uint64_t expected = 0;   // DirectionsLengthMismatch
    uint64_t got = 0;

    static HPOError config(std::string m) { return {Kind::Config, std::move(m)}; }
    static HPOError directions_length_mismatch(uint64_t expected, uint64_t got) {
        HPOError e{Kind::DirectionsLengthMismatch, {}};
        e.expected = expected;
        e.got = got;
        return e;
    }

    std::string display() const;
};

}  // namespace kelvo_hpo
