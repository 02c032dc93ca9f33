// Registration of the `risk` submodule: the exception class, then the classes in their fixed order; the first
// failure ends the registration.
#include "python/registrations.hpp"
#include "risk/python/common.hpp"

namespace kelvo_risk::python {

void register_module(PyObject* m) {
    register_error(m);
    register_config(m);
    register_engine(m);
    register_result(m);
    register_reason(m);
    register_circuit_breaker(m);
    register_metrics(m);
}

}  // namespace kelvo_risk::python
