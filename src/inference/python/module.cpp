// Registration of the `inference` submodule: the exception class, the value classes, the engine with its factory,
// then the batch pipeline and the hot reloader, in this order; the first failure ends the registration.
#include "inference/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_inference::python {

void register_module(PyObject* m) {
    register_error(m);
    register_values(m);
    register_engine(m);
    register_pipeline(m);
}

}  // namespace kelvo_inference::python
