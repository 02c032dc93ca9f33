// The exception class InferenceError: the one place where an InferenceError becomes a Python exception.
#include "inference/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_inference::python {

using namespace kelvo_bind;

ExceptionCell& inference_error_cell() {
    static ExceptionCell cell = component_exception("inference", "InferenceError");
    return cell;
}

void raise_inference(const InferenceError& e) { raise_component(inference_error_cell(), e.code_text(), e.message()); }

void register_error(PyObject* m) { add_attr(m, "InferenceError", exception_class(inference_error_cell())); }

}  // namespace kelvo_inference::python
