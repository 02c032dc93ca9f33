// The Pareto front of the complete trials of a study and the hypervolume a set of points dominates up to a
// reference point. Pure computations on values.
#pragma once

#include "hpo/config.hpp"
#include "hpo/error.hpp"
#include "hpo/trial.hpp"

#include <variant>
#include <vector>

namespace kelvo_hpo {

struct ParetoPoint {
    Params params;
    std::vector<double> objectives;
    int32_t trial_id = 0;
};

struct ParetoFront {
    std::vector<ParetoPoint> points;          // in input order
    std::vector<StudyDirection> directions;
};

// The complete trials with one value per direction that no other such trial dominates, in input order (duplicates
// stay). A comparison with NaN counts as equal. Fails with Config "directions must not be empty".
std::variant<ParetoFront, HPOError> compute_pareto_front(const std::vector<TrialResult>& trials,
                                                         const std::vector<StudyDirection>& directions);

// The volume dominated by the points (maximised objectives negated with their reference values) up to the reference
// point: the union of the boxes between each point strictly better than the reference in every objective and the
// reference. 0.0 with no points (checked before the lengths), DirectionsLengthMismatch when directions and reference
// differ in length, points of another length skipped, 1.0 with zero objectives.
std::variant<double, HPOError> compute_hypervolume_from_points(const std::vector<ParetoPoint>& points,
                                                               const std::vector<StudyDirection>& directions,
                                                               const std::vector<double>& reference_point);

// The area two-objective points dominate up to `reference`, all objectives minimised; the points must be strictly
// below the reference in both objectives.
double compute_hypervolume_2d(std::vector<std::pair<double, double>> points, std::pair<double, double> reference);

}  // namespace kelvo_hpo
