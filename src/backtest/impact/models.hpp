// The built-in impact models and the factory that checks their parameters.
// Linear: impact = (q / D) * coefficient; power law: impact = coefficient * (q / D)^exponent, where D is the total
// quantity of the best `depth_levels` levels on the side the taker trades against. Both are immutable once built.
#pragma once

#include "core/impact/impact_model.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace kelvo_backtest::impact {

using kelvo_core::impact::BookNeed;
using kelvo_core::impact::ImpactModel;
using kelvo_core::impact::ImpactResult;

class LinearImpactModel final : public ImpactModel {
public:
    LinearImpactModel(double coefficient, std::uint64_t depth_levels, double instantaneous_ratio)
        : coefficient_(coefficient), depth_levels_(depth_levels), instantaneous_ratio_(instantaneous_ratio) {}

    ImpactResult compute_impact(kelvo_core::Side taker_side, const kelvo_core::OrderBookSnapshot& book,
                                double quantity) const override;
    std::string name() const override { return "LinearImpact"; }
    std::string params() const override;
    BookNeed book_need() const override { return {static_cast<std::size_t>(depth_levels_), false}; }

private:
    double coefficient_;
    std::uint64_t depth_levels_;
    double instantaneous_ratio_;
};

class PowerLawImpactModel final : public ImpactModel {
public:
    PowerLawImpactModel(double coefficient, double exponent, std::uint64_t depth_levels, double instantaneous_ratio)
        : coefficient_(coefficient), exponent_(exponent), depth_levels_(depth_levels),
          instantaneous_ratio_(instantaneous_ratio) {}

    ImpactResult compute_impact(kelvo_core::Side taker_side, const kelvo_core::OrderBookSnapshot& book,
                                double quantity) const override;
    std::string name() const override { return "PowerLawImpact"; }
    std::string params() const override;
    BookNeed book_need() const override { return {static_cast<std::size_t>(depth_levels_), false}; }

private:
    double coefficient_;
    double exponent_;
    std::uint64_t depth_levels_;
    double instantaneous_ratio_;
};

struct LinearConfig {
    double coefficient;
    std::uint64_t depth_levels;
    double instantaneous_ratio;
};
struct PowerLawConfig {
    double coefficient;
    double exponent;
    std::uint64_t depth_levels;
    double instantaneous_ratio;
};
using ImpactModelConfig = std::variant<LinearConfig, PowerLawConfig>;

// A built model, or the refusal message of the first failed parameter check (and no model).
struct ModelOrRefusal {
    std::unique_ptr<ImpactModel> model;
    std::string refusal;
    explicit operator bool() const { return model != nullptr; }
};

inline constexpr const char* kNegativeCoefficient = "冲击系数必须非负";
inline constexpr const char* kExponentRange = "幂律指数应在 (0, 2] 范围";
inline constexpr const char* kRatioRange = "instantaneous_ratio 必须在 [0, 1] 范围";

ModelOrRefusal create_model(const ImpactModelConfig& config);

}  // namespace kelvo_backtest::impact
