// Registration of the `walk_forward` submodule. Its classes are added here, in their fixed order, as they are built.
#include "python/registrations.hpp"

namespace kelvo_walk_forward::python {

void register_module(PyObject*) {}

}  // namespace kelvo_walk_forward::python
