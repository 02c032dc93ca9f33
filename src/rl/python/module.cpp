// Registration of the `rl` submodule. Its classes are added here, in their fixed order, as they are built.
#include "python/registrations.hpp"

namespace kelvo_rl::python {

void register_module(PyObject*) {}

}  // namespace kelvo_rl::python
