// `PyModelPredictor`: a Python callable as the explained model. It is called with one new list of floats and should
// return a sequence of floats. A call that raises, a result that is not such a sequence, or one without any element
// is logged at ERROR (target kelvo_explain::python::traits), cleared, and answered with [0.0]; nothing reaches the
// caller of the explanation. With no log sink installed these events are not seen.
// An interruption (KeyboardInterrupt, SystemExit: anything that is not an Exception), raised by the model or by a
// signal handler between calls, is not a failing model: it ends the explanation at once and reaches its caller.
#pragma once

#include "explain/traits.hpp"
#include "python/bind/py.hpp"
#include "python/bind/types.hpp"

namespace kelvo_explain::python {

inline constexpr const char* kLogTarget = "kelvo_explain::python::traits";

class PyModelPredictor final : public kelvo_explain::traits::ModelPredictor, public kelvo_bind::PyRefHolder {
public:
    explicit PyModelPredictor(kelvo_bind::Ref model) : model_(std::move(model)) {}
    std::vector<double> predict(const std::vector<double>& features) override;

    int traverse_refs(visitproc visit, void* arg) const override {
        Py_VISIT(model_.get());
        return 0;
    }
    // A cleared predictor answers [0.0] without a call.
    void clear_refs() override { kelvo_bind::Ref gone = std::move(model_); }

private:
    kelvo_bind::Ref model_;
};

}  // namespace kelvo_explain::python
