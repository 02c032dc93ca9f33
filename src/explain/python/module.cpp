// Registration of the `explain` submodule: the exception, the record classes, Kernel SHAP, the counterfactual
// configuration and the report generator, in this order; the first failure ends the registration.
#include "explain/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_explain::python {

void register_module(PyObject* m) {
    error::register_(m);
    types::register_(m);
    shap::register_(m);
    counterfactual::register_(m);
    report::register_(m);
}

}  // namespace kelvo_explain::python
