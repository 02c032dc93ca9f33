// Registration of the `harness` submodule: HarnessBridge, CircuitBreaker, AuditChain, in this order; the first
// failure ends the registration.
#include "harness/python/registrations.hpp"
#include "python/registrations.hpp"

namespace kelvo_harness::python {

void register_module(PyObject* m) {
    register_bridge(m);
    register_breaker(m);
    register_audit(m);
}

}  // namespace kelvo_harness::python
