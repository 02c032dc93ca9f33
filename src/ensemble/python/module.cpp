// Registration of the `ensemble` submodule: the exception, the value and enumeration classes, the voting strategies,
// the manager, then the stacking classes, in this order; the first failure ends the registration.
#include "ensemble/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_ensemble::python {

void register_module(PyObject* m) {
    register_error(m);
    register_types(m);
    register_voting(m);
    register_manager(m);
    register_stacking(m);
}

}  // namespace kelvo_ensemble::python
