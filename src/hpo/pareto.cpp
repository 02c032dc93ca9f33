/*
 * Finds the non-dominated complete trials of a study and measures the volume a set of objective
 * vectors dominates. compute_pareto_front keeps the complete trials with one value per direction
 * and drops each one that another candidate dominates, checked pairwise.
 * compute_hypervolume_from_points turns every objective into a minimised one and drops points not
 * strictly inside the reference. It hands the rest to volume, which slices along the last
 * objective until two objectives remain for compute_hypervolume_2d, or one for a plain span.
 */
#include "hpo/pareto.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_hpo {

namespace {

// A dominates B: not worse anywhere, strictly better somewhere; NaN compares as equal.
bool dominates(const std::vector<double>& a, const std::vector<double>& b, const std::vector<StudyDirection>& dirs) {
    // Example, both minimised: a=(1,2) and b=(1,3) give no early return, and better is set on the
    // second objective, so the result is true. Equal vectors return false, so duplicates never
    // remove each other.
    bool better = false;
    for (size_t k = 0; k < dirs.size(); ++k) {
        double x = a[k], y = b[k];
        if (dirs[k] == StudyDirection::Minimize) {
            if (x > y) return false;
            if (x < y) better = true;
        } else {
            if (x < y) return false;
            if (x > y) better = true;
        }
    }
    return better;
}

using Point = std::vector<double>;

// Volume of the union of boxes [p, ref] (all objectives minimised, every point strictly below ref), by slicing
// along the last objective down to the two-objective sweep.
double volume(std::vector<const Point*> pts, const Point& ref, size_t d) {
    if (pts.empty()) return 0.0;
    // With one objective, the union of the spans [p, ref] is the span from the smallest value up
    // to ref.
    if (d == 1) {
        double lo = ref[0];
        for (const Point* p : pts) lo = std::min(lo, (*p)[0]);
        return ref[0] - lo;
    }
    if (d == 2) {
        std::vector<std::pair<double, double>> xy;
        xy.reserve(pts.size());
        for (const Point* p : pts) xy.emplace_back((*p)[0], (*p)[1]);
        return compute_hypervolume_2d(std::move(xy), {ref[0], ref[1]});
    }
    size_t last = d - 1;
    // After sorting by the last objective, the slab between two consecutive last values is covered
    // by exactly the points added so far, so each slab adds its depth times their
    // (d-1)-dimensional volume. Example, d=3, ref (3,3,3), p=(1,1,1), q=(2,2,2): slab {p} has
    // depth 1 and area 4, slab {p,q} has depth 1 and area 4, total 8.
    std::sort(pts.begin(), pts.end(), [last](const Point* a, const Point* b) { return (*a)[last] < (*b)[last]; });
    double total = 0.0;
    std::vector<const Point*> slab;
    for (size_t i = 0; i < pts.size(); ++i) {
        slab.push_back(pts[i]);
        double next = i + 1 < pts.size() ? (*pts[i + 1])[last] : ref[last];
        double depth = next - (*pts[i])[last];
        // Equal last values give depth 0, so that slab is skipped and its point is counted in the
        // next one.
        if (depth > 0.0) total += depth * volume(slab, ref, last);
    }
    return total;
}

}  // namespace

double compute_hypervolume_2d(std::vector<std::pair<double, double>> pts, std::pair<double, double> ref) {
    // Sorted by the first objective, each point that lowers the ceiling adds the strip between its
    // second value and the previous lowest; a point that does not lower it lies inside earlier
    // boxes. Example, ref (4,4), points (1,3),(2,1): 3*1 + 2*2 = 7.
    std::sort(pts.begin(), pts.end());
    double area = 0.0;
    double ceiling = ref.second;  // lowest second objective seen so far
    for (const auto& [x, y] : pts) {
        if (y < ceiling) {
            area += (ref.first - x) * (ceiling - y);
            ceiling = y;
        }
    }
    return area;
}

std::variant<ParetoFront, HPOError> compute_pareto_front(const std::vector<TrialResult>& trials,
                                                         const std::vector<StudyDirection>& directions) {
    if (directions.empty()) return HPOError::config("directions must not be empty");
    std::vector<const TrialResult*> candidates;
    // Trials that are not complete or have another number of values are left out rather than
    // failing the call.
    for (const TrialResult& t : trials)
        if (t.state == TrialState::Complete && t.values.size() == directions.size()) candidates.push_back(&t);
    ParetoFront front;
    front.directions = directions;
    // Plain pairwise comparison: each candidate's search stops at its first dominator.
    for (size_t b = 0; b < candidates.size(); ++b) {
        bool dominated = false;
        for (size_t a = 0; a < candidates.size() && !dominated; ++a)
            if (a != b && dominates(candidates[a]->values, candidates[b]->values, directions)) dominated = true;
        if (!dominated) front.points.push_back({candidates[b]->params, candidates[b]->values, candidates[b]->trial_id});
    }
    return front;
}

std::variant<double, HPOError> compute_hypervolume_from_points(const std::vector<ParetoPoint>& points,
                                                               const std::vector<StudyDirection>& directions,
                                                               const std::vector<double>& reference_point) {
    if (points.empty()) return 0.0;
    if (directions.size() != reference_point.size())
        return HPOError::directions_length_mismatch(directions.size(), reference_point.size());
    size_t d = reference_point.size();
    bool any_kept = false;
    for (const ParetoPoint& p : points) any_kept = any_kept || p.objectives.size() == d;
    if (!any_kept) return 0.0;
    if (d == 0) return 1.0;
    // Every objective as a minimised one: maximised values and their reference are negated.
    Point ref(d);
    // Example: a maximised objective of 5 with reference 2 becomes -5 against -2, and -5 < -2
    // keeps the point inside.
    for (size_t k = 0; k < d; ++k) ref[k] = directions[k] == StudyDirection::Maximize ? -reference_point[k] : reference_point[k];
    std::vector<Point> kept;
    for (const ParetoPoint& p : points) {
        if (p.objectives.size() != d) continue;
        Point q(d);
        bool inside = true;
        for (size_t k = 0; k < d && inside; ++k) {
            q[k] = directions[k] == StudyDirection::Maximize ? -p.objectives[k] : p.objectives[k];
            inside = q[k] < ref[k];  // false for NaN
        }
        if (inside) kept.push_back(std::move(q));
    }
    std::vector<const Point*> ptrs;
    ptrs.reserve(kept.size());
    for (const Point& q : kept) ptrs.push_back(&q);
    return volume(std::move(ptrs), ref, d);
}

}  // namespace kelvo_hpo
