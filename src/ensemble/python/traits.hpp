// `PyPolicy`: a Python callable taking part in an ensemble as a `Policy`.
// Protocol: the model is called with one new dict {"market_features", "technical_indicators", "time_features"} and
// should answer a dict; "action_type", "symbol", "quantity" and "confidence" are read each on its own, and a missing
// or unreadable value takes its default (Hold, none, none, 0.5). A non-dict answer is Hold with confidence 0.5.
// A failing call is logged at ERROR (target kelvo_ensemble::python::traits), cleared, and answered with the neutral
// action; nothing of it reaches the caller. An interruption (KeyboardInterrupt, SystemExit: anything that is not an
// Exception) is no failing model: it ends the ensemble's call before any answer is recorded and reaches its caller.
// The model's probabilities come from its own answer to the same single call: the answered action gets the clamped
// confidence c, the other two (1 - c) / 2 each; a failed call or a NaN confidence gives 1/3 each.
#pragma once

#include "ensemble/traits.hpp"
#include "python/bind/py.hpp"
#include "python/bind/types.hpp"

#include <optional>
#include <string>

namespace kelvo_ensemble::python {

inline constexpr const char* kTraitsLogTarget = "kelvo_ensemble::python::traits";

class PyPolicy final : public Policy, public kelvo_bind::PyRefHolder {
public:
    PyPolicy(kelvo_bind::Ref model, std::string name, ModelType type)
        : model_(std::move(model)), name_(std::move(name)), type_(type) {}

    Action predict(const Observation& obs) override;
    const std::string& name() const override { return name_; }
    ModelType model_type() const override { return type_; }
    // The probabilities of the answer that the last `predict` received; asks the model when none is pending.
    ActionProbabilities action_probs(const Observation& obs) override;

    int traverse_refs(visitproc visit, void* arg) const override {
        Py_VISIT(model_.get());
        return 0;
    }
    // A cleared model answers neutrally without a call.
    void clear_refs() override { kelvo_bind::Ref gone = std::move(model_); }

private:
    kelvo_bind::Ref model_;
    std::string name_;
    ModelType type_;
    std::optional<ActionProbabilities> pending_;
};

}  // namespace kelvo_ensemble::python
