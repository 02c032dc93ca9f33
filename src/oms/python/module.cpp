// Registration of the `oms` submodule: the exception class, the order types, the order manager, then the ledger
// classes, in this order; the first failure ends the registration.
#include "oms/python/registrations.hpp"
#include "python/registrations.hpp"

namespace kelvo_oms::python {

void register_module(PyObject* m) {
    register_error(m);
    register_types(m);
    register_manager(m);
    register_ledger(m);
}

}  // namespace kelvo_oms::python
