/*
 * Finds the best complete trial in one pass, comparing only each trial's first objective value
 * against the current best.
 */
#include "hpo/result.hpp"

#include <limits>

namespace kelvo_hpo {

std::optional<TrialResult> best_trial(const std::vector<TrialResult>& trials, StudyDirection direction) {
    const bool maximize = direction == StudyDirection::Maximize;
    const double worst = maximize ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    auto first = [&](const TrialResult& t) { return t.values.empty() ? worst : t.values[0]; };
    const TrialResult* best = nullptr;
    for (const TrialResult& t : trials) {
        // Trials that are not complete never compete, so a list with no complete trial gives
        // nullopt. The first complete trial is taken without any comparison.
        if (t.state != TrialState::Complete) continue;
        if (!best) {
            best = &t;
            continue;
        }
        double v = first(t), b = first(*best);
        bool strictly_worse = maximize ? v < b : v > b;
        // Maximising [3], [], [3]: the empty one counts as -inf and is strictly worse, so it is
        // skipped; the last [3] ties and replaces the first.
        if (!strictly_worse) best = &t;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace kelvo_hpo
