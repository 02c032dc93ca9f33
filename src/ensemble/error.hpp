// The ensemble component's error: a variant code and the user-visible display text built from its data.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace kelvo_ensemble {

struct EnsembleError {
    struct NoModels {};
    struct WeightMismatch { size_t expected; size_t actual; };
    struct InvalidWeights { double sum; };
    struct PredictionFailed { std::string detail; };
    struct MetaModelFailed { std::string detail; };
    std::variant<NoModels, WeightMismatch, InvalidWeights, PredictionFailed, MetaModelFailed> kind;

    // The variant's name: "NoModels", "WeightMismatch", "InvalidWeights", "PredictionFailed", "MetaModelFailed".
    const char* code() const;
    // "模型数量为零", "权重数量不匹配: 期望 {}, 实际 {}", "权重和不为一: {}", "模型预测失败: {}", "元模型推理失败: {}".
    std::string display() const;
};

}  // namespace kelvo_ensemble
