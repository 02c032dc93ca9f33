/*
 * Turns an ensemble error into its variant name and its display text. Both functions dispatch on
 * whichever alternative `kind` holds.
 */
#include "ensemble/error.hpp"

#include "ensemble/types.hpp"

namespace kelvo_ensemble {

namespace {
// Merges the lambdas into one visitor, so std::visit calls the lambda whose parameter matches the
// held alternative; the deduction guide lets `Overload{...}` be written without template
// arguments.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

const char* EnsembleError::code() const {
    // Indexed by the variant's index, so this order must match the order of the alternatives in
    // `kind`; reordering or adding one needs the same change here.
    static constexpr const char* kCodes[] = {"NoModels", "WeightMismatch", "InvalidWeights", "PredictionFailed",
                                             "MetaModelFailed"};
    return kCodes[kind.index()];
}

std::string EnsembleError::display() const {
    return std::visit(
        Overload{
            [](const NoModels&) { return std::string("模型数量为零"); },
            [](const WeightMismatch& w) {
                return "权重数量不匹配: 期望 " + std::to_string(w.expected) + ", 实际 " + std::to_string(w.actual);
            },
            [](const InvalidWeights& w) { return "权重和不为一: " + plain_float(w.sum); },
            [](const PredictionFailed& p) { return "模型预测失败: " + p.detail; },
            [](const MetaModelFailed& p) { return "元模型推理失败: " + p.detail; },
        },
        kind);
}

}  // namespace kelvo_ensemble
