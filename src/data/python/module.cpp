// Registration of the `data` submodule in five steps: the exception, the request types, the source classes, the
// dataset classes and the service classes, each adding its names in order; the first failure ends it.
#include "data/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_data::python {

void register_module(PyObject* m) {
    error::register_(m);
    types::register_(m);
    sources::register_(m);
    dataset::register_(m);
    service::register_(m);
}

}  // namespace kelvo_data::python
