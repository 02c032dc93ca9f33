// EnsembleError: the one translation point from an ensemble error to its Python exception.
#include "ensemble/python/error.hpp"

#include "ensemble/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_ensemble::python {

using namespace kelvo_bind;

namespace error {

ExceptionCell& cell() {
    static ExceptionCell c = component_exception("ensemble", "EnsembleError");
    return c;
}

void raise(const EnsembleError& e) { raise_component(cell(), e.code(), e.display()); }

void register_(PyObject* m) { add_attr(m, "EnsembleError", exception_class(cell())); }

}  // namespace error

}  // namespace kelvo_ensemble::python
