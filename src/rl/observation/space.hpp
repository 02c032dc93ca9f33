// Observation spaces: turn the states of the most recent bars into a flat, named, normalised feature vector.
// `DefaultObservationSpace` keeps one `RunningStats` per feature; the environment feeds it each bar it reaches.
#pragma once

#include "rl/observation/types.hpp"
#include "rl/result.hpp"

#include <optional>
#include <vector>

namespace kelvo_rl {

class ObservationSpace {
public:
    virtual ~ObservationSpace() = default;
    virtual std::vector<uint64_t> shape() const = 0;
    virtual std::vector<double> low() const = 0;
    virtual std::vector<double> high() const = 0;
    virtual BoxSpace gymnasium_box() const = 0;
    // `history`: the most recent states, oldest first, current last; `current` supplies the timestamp.
    virtual Result<Observation, ObservationError> build(const MarketState& current,
                                                        const std::vector<MarketState>& history) const = 0;
    virtual std::vector<std::string> feature_names() const = 0;
    virtual uint64_t num_features() const = 0;
    // Feeds the raw values of the newest state of `history` to the statistics (a value that cannot be extracted
    // yet, such as a rolling window still filling, is skipped).
    virtual void observe(const std::vector<MarketState>& history) = 0;
    virtual void reset_statistics() = 0;
};

std::optional<ObservationError> validate_observation_space(const std::vector<FeatureConfig>& features, uint64_t window);

// The raw value of `source` for `state`; `earlier` are the states before it (oldest first), `index` their count.
Result<double, ObservationError> extract_feature_value(const FeatureSource& source, const MarketState& state,
                                                       const MarketState* earlier, uint64_t index);

class DefaultObservationSpace final : public ObservationSpace {
public:
    static Result<DefaultObservationSpace, ObservationError> create(uint64_t window, std::vector<FeatureConfig> features);

    std::vector<uint64_t> shape() const override { return {num_features()}; }
    std::vector<double> low() const override { return std::vector<double>(num_features(), -5.0); }
    std::vector<double> high() const override { return std::vector<double>(num_features(), 5.0); }
    BoxSpace gymnasium_box() const override { return BoxSpace{shape(), low(), high(), 0}; }
    Result<Observation, ObservationError> build(const MarketState& current,
                                                const std::vector<MarketState>& history) const override;
    std::vector<std::string> feature_names() const override;
    uint64_t num_features() const override { return features_.size() * window_; }
    void observe(const std::vector<MarketState>& history) override;
    void reset_statistics() override;

    const std::vector<RunningStats>& stats() const { return stats_; }

private:
    DefaultObservationSpace(uint64_t window, std::vector<FeatureConfig> features);

    std::vector<FeatureConfig> features_;
    std::vector<RunningStats> stats_;
    uint64_t window_;
};

}  // namespace kelvo_rl
