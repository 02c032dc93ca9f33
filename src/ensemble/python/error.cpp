// EnsembleError: the one translation point from an ensemble error to its Python exception.
#include "ensemble/python/error.hpp"

#include "ensemble/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_ensemble::python {

using namespace kelvo_bind;


ExceptionCell& error_cell() {
    static ExceptionCell c = component_exception("ensemble", "EnsembleError");
    return c;
}

void raise_error(const EnsembleError& e) { raise_component(error_cell(), e.code(), e.display()); }

void register_error(PyObject* m) { add_attr(m, "EnsembleError", exception_class(error_cell())); }


}  // namespace kelvo_ensemble::python
