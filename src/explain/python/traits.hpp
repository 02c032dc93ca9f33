// `PyModelPredictor`: a Python callable as the explained model. It is called with one new list of floats and should
// return a sequence of floats. A call that raises, a result that is not such a sequence, or one without any element
// is logged at ERROR (target kelvo_explain::python::traits), cleared, and answered with [0.0]; nothing reaches the
// caller of the explanation. With no log sink installed these events are not seen.
#pragma once

#include "explain/traits.hpp"
#include "python/bind/py.hpp"

namespace kelvo_explain::python {

inline constexpr const char* kLogTarget = "kelvo_explain::python::traits";

class PyModelPredictor final : public kelvo_explain::traits::ModelPredictor {
public:
    explicit PyModelPredictor(kelvo_bind::Ref model) : model_(std::move(model)) {}
    std::vector<double> predict(const std::vector<double>& features) override;

private:
    kelvo_bind::Ref model_;
};

}  // namespace kelvo_explain::python
