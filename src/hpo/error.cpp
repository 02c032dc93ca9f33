/*
 * Turns an HPOError into the one-line text a caller reads, choosing by kind which fields go in:
 * the message for most kinds, the trial number for TrialFailed and NoValues, and the two counts
 * for DirectionsLengthMismatch.
 */
#include "hpo/error.hpp"

namespace kelvo_hpo {

std::string HPOError::display() const {
    switch (kind) {
        case Kind::Config: return "config error: " + message;
        case Kind::SearchSpace: return "search space error: " + message;
        case Kind::TrialFailed: return "trial " + std::to_string(trial_id) + " failed: " + message;
        case Kind::Optuna: return "optuna error: " + message;
        case Kind::DirectionsLengthMismatch:
            return "directions length mismatch: expected " + std::to_string(expected) + ", got " + std::to_string(got);
        case Kind::NoValues: return "no values for trial " + std::to_string(trial_id);
        case Kind::Io: return "io error: " + message;
        case Kind::Serialization: return "serialization error: " + message;
    }
    // Reached only for a kind value outside the listed enumerators.
    return message;
}

}  // namespace kelvo_hpo
