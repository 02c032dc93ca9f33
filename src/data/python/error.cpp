// The DataError exception class and the one translation of a component error into it.
#include "data/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_data::python {

kelvo_bind::ExceptionCell& error_cell() {
    static kelvo_bind::ExceptionCell c = kelvo_bind::component_exception("data", "DataError");
    return c;
}

void to_py_err(DataError e) {
    try {
        kelvo_bind::raise_component(error_cell(), e.code(), e.display());
    } catch (const kelvo_bind::PyErrorSet&) {
    }
}

void raise_error(DataError e) {
    to_py_err(std::move(e));
    throw kelvo_bind::PyErrorSet{};
}

void register_error(PyObject* m) { kelvo_bind::add_attr(m, "DataError", kelvo_bind::exception_class(error_cell())); }

}  // namespace kelvo_data::python
