// Registration of the `ensemble` submodule: the exception, the value and enumeration classes, the voting strategies,
// the manager, then the stacking classes, in this order; the first failure ends the registration.
#include "ensemble/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_ensemble::python {

void register_module(PyObject* m) {
    error::register_(m);
    types::register_(m);
    voting::register_(m);
    manager::register_(m);
    stacking::register_(m);
}

}  // namespace kelvo_ensemble::python
