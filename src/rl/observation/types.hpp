// What the agent sees: bar snapshots (`MarketState`), the features computed from them and the running statistics
// their normalisers read. Values are 64-bit floats; a feature set names each value "{feature}_t{lag}".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo_rl {

// One bar as the observation space sees it; `timestamp` is milliseconds since the Unix epoch.
struct MarketState {
    std::string_view symbol;  // the environment's own symbol text: states never copy it
    uint64_t timestamp = 0;
    double open = 0, high = 0, low = 0, close = 0, last = 0, volume = 0;
    std::optional<double> bid, ask, spread;  // absent reads as 0.0
    double position = 0, cash = 0, portfolio_value = 0, unrealized_pnl = 0, realized_pnl = 0;
};

struct Observation {
    std::vector<double> features;
    std::vector<std::string> feature_names;
    std::optional<uint64_t> timestamp;
};

enum class NormalizerKind : uint8_t { ZScore = 0, MinMax = 1, Robust = 2, Noop = 3 };
enum class TimeKind : uint8_t { MinuteIndex = 0, DayOfWeek = 1, MinutesRemaining = 2, CyclicSin = 3, CyclicCos = 4 };
enum class RollingAgg : uint8_t { Mean = 0, Std = 1, Max = 2, Min = 3, Last = 4, Skew = 5, Kurtosis = 6 };

struct FeatureSource;
struct PriceField { std::string field; };      // open high low close last bid ask spread
struct VolumeField { std::string field; };     // volume
struct PortfolioField { std::string field; };  // position cash portfolio_value unrealized_pnl realized_pnl
struct TimeField { TimeKind kind; uint64_t period = 0; };  // period in minutes, for the cyclic kinds
struct CustomFeature { std::string label; std::vector<std::string> inputs; };
struct RollingFeature {
    std::shared_ptr<const FeatureSource> source;
    uint64_t window = 0;
    RollingAgg agg = RollingAgg::Mean;
};

// Where a raw feature value comes from (variant order is part of the contract).
struct FeatureSource {
    std::variant<PriceField, VolumeField, PortfolioField, TimeField, CustomFeature, RollingFeature> v;
};

struct FeatureConfig {
    std::string name;
    FeatureSource source;
    NormalizerKind normalizer = NormalizerKind::Noop;
    std::optional<std::pair<double, double>> clip;  // applied after normalisation
};

// Statistics of one feature: Welford moments over every update, the first 1024 values held for the robust form.
struct RunningStats {
    static constexpr size_t kHeld = 1024;
    std::vector<double> values;
    double mean = 0.0;
    double m2 = 0.0;
    double min;
    double max;
    uint64_t count = 0;

    RunningStats();
    void reset();
};

// A Gymnasium Box description: one dimension, bounds per value, element tag 0 (float).
struct BoxSpace {
    std::vector<uint64_t> shape;
    std::vector<double> low, high;
    uint8_t dtype = 0;
};

struct ObservationError {
    enum class Kind { FeatureNotFound, InvalidWindow, FeatureCountMismatch, NormalizationFailed, InsufficientData };
    Kind kind;
    std::string text;        // FeatureNotFound name, NormalizationFailed text
    uint64_t a = 0, b = 0;   // window / expected,got / need,have

    std::string message() const;
};

}  // namespace kelvo_rl
