// Registration of the `harness` submodule; its classes are added here, in their fixed order, as they are built.
#include "python/registrations.hpp"

namespace kelvo_harness::python {

void register_module(PyObject*) {}

}  // namespace kelvo_harness::python
