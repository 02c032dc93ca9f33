// Registration of the `harness` submodule; its classes are added here, in their fixed order, as they are built.
#include "python/registrations.hpp"

void register_harness_module(PyObject*) {}
