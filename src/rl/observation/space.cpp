/*
 * Builds flat observation vectors: for each configured feature, over the last `window` states of
 * the history, it extracts a raw value by source kind, normalises it with that feature's
 * statistics and optionally clips it. Rolling sources aggregate an inner source over the states
 * just before the one being read. `build` is const and only reads the statistics; only `observe`
 * updates them, one value per feature per call, from the newest state. `create` validates the
 * configuration first.
 */
#include "rl/observation/space.hpp"

#include "core/text/float_text.hpp"
#include "rl/observation/normalizer.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace kelvo_rl {

using kelvo_core::text::display;

// `a` and `b` are reused per kind: the window, expected and got, or needed and held.
std::string ObservationError::message() const {
    switch (kind) {
        case Kind::FeatureNotFound: return "Feature '" + text + "' not found in feature set";
        case Kind::InvalidWindow: return "Window size must be > 0, got " + std::to_string(a);
        case Kind::FeatureCountMismatch:
            return "Feature count mismatch: expected " + std::to_string(a) + ", got " + std::to_string(b);
        case Kind::NormalizationFailed: return "Normalization failed: " + text;
        case Kind::InsufficientData:
            return "Insufficient data: need " + std::to_string(a) + " ticks, have " + std::to_string(b);
    }
    return {};
}

namespace {

ObservationError not_found(const std::string& name) {
    return {ObservationError::Kind::FeatureNotFound, name};
}

// Matched by name; an absent bid, ask or spread reads as 0.
Result<double, ObservationError> price_field(const std::string& f, const MarketState& s) {
    if (f == "open") return s.open;
    if (f == "high") return s.high;
    if (f == "low") return s.low;
    if (f == "close") return s.close;
    if (f == "last") return s.last;
    if (f == "bid") return s.bid.value_or(0.0);
    if (f == "ask") return s.ask.value_or(0.0);
    if (f == "spread") return s.spread.value_or(0.0);
    return not_found(f);
}

Result<double, ObservationError> portfolio_field(const std::string& f, const MarketState& s) {
    if (f == "position") return s.position;
    if (f == "cash") return s.cash;
    if (f == "portfolio_value") return s.portfolio_value;
    if (f == "unrealized_pnl") return s.unrealized_pnl;
    if (f == "realized_pnl") return s.realized_pnl;
    return not_found(f);
}

// `m` is whole minutes since the epoch modulo 396 and `d` is whole days. A timestamp of 3,600,000
// ms gives m = 60, and MinutesRemaining gives 335.
double time_value(const TimeField& t, uint64_t ts) {
    constexpr double kTwoPi = 6.283185307179586;
    uint64_t m = (ts / 60000) % 396;
    uint64_t d = ts / 86400000;
    switch (t.kind) {
        case TimeKind::MinuteIndex: return double(m);
        case TimeKind::DayOfWeek: return double((d + 4) % 7);
        case TimeKind::MinutesRemaining: return double(395 - m);
        case TimeKind::CyclicSin: return std::sin(kTwoPi * double(m) / double(t.period));
        case TimeKind::CyclicCos: return std::cos(kTwoPi * double(m) / double(t.period));
    }
    return 0.0;
}

// Statistics are population ones. An empty window gives NaN for Mean, Std, Skew and Kurtosis, -inf
// for Max, +inf for Min and 0 for Last. Kurtosis is excess kurtosis; x = {1, 2, 3} gives mean 2,
// variance 2/3 and skew 0.
double aggregate(RollingAgg agg, const std::vector<double>& x) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    size_t n = x.size();
    auto mean = [&] {
        double sum = 0.0;
        for (double v : x) sum += v;
        return sum / double(n);
    };
    auto variance = [&](double m) {
        double sum = 0.0;
        for (double v : x) sum += (v - m) * (v - m);
        return sum / double(n);
    };
    switch (agg) {
        case RollingAgg::Mean: return n == 0 ? nan : mean();
        case RollingAgg::Std: return n == 0 ? nan : std::sqrt(variance(mean()));
        case RollingAgg::Max: {
            double best = -std::numeric_limits<double>::infinity();
            for (double v : x)
                if (v > best) best = v;
            return best;
        }
        case RollingAgg::Min: {
            double best = std::numeric_limits<double>::infinity();
            for (double v : x)
                if (v < best) best = v;
            return best;
        }
        case RollingAgg::Last: return n == 0 ? 0.0 : x.back();
        case RollingAgg::Skew:
        case RollingAgg::Kurtosis: {
            if (n == 0) return nan;
            double m = mean();
            double var = variance(m);
            // A constant window gives 0 for both skew and kurtosis instead of dividing by zero.
            if (var == 0.0) return 0.0;
            double sd = std::sqrt(var);
            double sum = 0.0;
            for (double v : x) {
                double z = (v - m) / sd;
                sum += agg == RollingAgg::Skew ? z * z * z : z * z * z * z;
            }
            return agg == RollingAgg::Skew ? sum / double(n) : sum / double(n) - 3.0;
        }
    }
    return nan;
}

}  // namespace

// `earlier` is the start of the history array and `index` is the position of `state` in it. A
// rolling source of window 3 at index 5 aggregates states 2, 3 and 4, excluding the current one.
// The nested call passes no history and index 0, so a rolling source inside another one reports
// InsufficientData unless its window is 0.
Result<double, ObservationError> extract_feature_value(const FeatureSource& source, const MarketState& state,
                                                       const MarketState* earlier, uint64_t index) {
    return std::visit(
        [&](const auto& src) -> Result<double, ObservationError> {
            using S = std::decay_t<decltype(src)>;
            if constexpr (std::is_same_v<S, PriceField>) {
                return price_field(src.field, state);
            } else if constexpr (std::is_same_v<S, VolumeField>) {
                if (src.field == "volume") return state.volume;
                return not_found(src.field);
            } else if constexpr (std::is_same_v<S, PortfolioField>) {
                return portfolio_field(src.field, state);
            } else if constexpr (std::is_same_v<S, TimeField>) {
                return time_value(src, state.timestamp);
            } else if constexpr (std::is_same_v<S, CustomFeature>) {
                // Always last minus open, whatever the custom feature holds.
                return state.last - state.open;
            } else {
                if (index < src.window)
                    return ObservationError{ObservationError::Kind::InsufficientData, {}, src.window, index};
                std::vector<double> values;
                values.reserve(src.window);
                for (uint64_t p = index - src.window; p < index; ++p) {
                    auto v = extract_feature_value(*src.source, earlier[p], nullptr, 0);
                    if (!v.ok()) return v.error();
                    values.push_back(v.value());
                }
                return aggregate(src.agg, values);
            }
        },
        source.v);
}

// Error kinds are reused: an empty list is reported as a count mismatch (expected 1, got 0), and a
// duplicate name as NormalizationFailed.
std::optional<ObservationError> validate_observation_space(const std::vector<FeatureConfig>& features,
                                                           uint64_t window) {
    using K = ObservationError::Kind;
    if (features.empty()) return ObservationError{K::FeatureCountMismatch, {}, 1, 0};
    if (window == 0) return ObservationError{K::InvalidWindow, {}, 0, 0};
    std::unordered_set<std::string> seen;
    for (const FeatureConfig& f : features) {
        if (!seen.insert(f.name).second) return ObservationError{K::NormalizationFailed, "Duplicate feature name: " + f.name};
    }
    // A clip range must be ordered and free of NaN, or clamping it would be meaningless.
    for (const FeatureConfig& f : features) {
        if (!f.clip) continue;
        auto [lo, hi] = *f.clip;
        if (std::isnan(lo) || std::isnan(hi) || lo > hi)
            return ObservationError{K::NormalizationFailed, "Invalid clip range for feature " + f.name + ": [" +
                                                                display(lo) + ", " + display(hi) + "]"};
    }
    return std::nullopt;
}

// One statistics entry per feature, matched by position with `features_`.
DefaultObservationSpace::DefaultObservationSpace(uint64_t window, std::vector<FeatureConfig> features)
    : features_(std::move(features)), stats_(features_.size()), window_(window) {}

Result<DefaultObservationSpace, ObservationError> DefaultObservationSpace::create(uint64_t window,
                                                                                  std::vector<FeatureConfig> features) {
    if (auto err = validate_observation_space(features, window)) return *err;
    return DefaultObservationSpace(window, std::move(features));
}

// Lists `window_` names per feature, lag 0 first, independent of how much history `build` is
// given.
std::vector<std::string> DefaultObservationSpace::feature_names() const {
    std::vector<std::string> names;
    names.reserve(num_features());
    for (const FeatureConfig& f : features_)
        for (uint64_t lag = 0; lag < window_; ++lag) names.push_back(f.name + "_t" + std::to_string(lag));
    return names;
}

// History shorter than the window gives fewer entries with no padding. With window 3 and 5 states,
// t runs over 2, 3, 4 and is named _t2, _t1, _t0. An extraction error on any feature or lag stops
// the build.
Result<Observation, ObservationError> DefaultObservationSpace::build(const MarketState& current,
                                                                     const std::vector<MarketState>& history) const {
    Observation obs;
    obs.features.reserve(num_features());
    obs.feature_names.reserve(num_features());
    const size_t n = history.size();
    const size_t start = n > window_ ? n - window_ : 0;
    for (size_t k = 0; k < features_.size(); ++k) {
        const FeatureConfig& f = features_[k];
        for (size_t t = start; t < n; ++t) {
            auto raw = extract_feature_value(f.source, history[t], history.data(), t);
            if (!raw.ok()) return raw.error();
            // When the environment calls this, the statistics already include the current bar,
            // because it observes before building.
            double v = normalize(f.normalizer, stats_[k], raw.value());
            // Clipping comes after normalisation; a NaN value fails both comparisons and is kept.
            if (f.clip) {
                if (v < f.clip->first) v = f.clip->first;
                else if (v > f.clip->second) v = f.clip->second;
            }
            obs.features.push_back(v);
            obs.feature_names.push_back(f.name + "_t" + std::to_string(n - 1 - t));
        }
    }
    obs.timestamp = current.timestamp;
    return obs;
}

// Only the newest state is added. A feature whose extraction fails, such as a rolling source
// before its window fills, is skipped, so its count stays behind the bar count.
void DefaultObservationSpace::observe(const std::vector<MarketState>& history) {
    if (history.empty()) return;
    const size_t t = history.size() - 1;
    for (size_t k = 0; k < features_.size(); ++k) {
        auto raw = extract_feature_value(features_[k].source, history[t], history.data(), t);
        if (raw.ok()) update_stats(stats_[k], raw.value());
    }
}

void DefaultObservationSpace::reset_statistics() {
    // The feature list is kept; only the statistics return to their empty state.
    for (RunningStats& s : stats_) s.reset();
}

}  // namespace kelvo_rl
