// Registration of the `data` submodule in five steps: the exception, the request types, the source classes, the
// dataset classes and the service classes, each adding its names in order; the first failure ends it.
#include "data/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_data::python {

void register_module(PyObject* m) {
    register_error(m);
    register_types(m);
    register_sources(m);
    register_dataset(m);
    register_service(m);
}

}  // namespace kelvo_data::python
