// Registration of the `explain` submodule: the exception, the record classes, Kernel SHAP, the counterfactual
// configuration and the report generator, in this order; the first failure ends the registration.
#include "explain/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_explain::python {

void register_module(PyObject* m) {
    register_error(m);
    register_types(m);
    register_shap(m);
    register_counterfactual(m);
    register_report(m);
}

}  // namespace kelvo_explain::python
