// ExplainError: the one translation point from an explanation error to its Python exception.
#include "explain/python/error.hpp"

#include "explain/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_explain::python {

using namespace kelvo_bind;

ExceptionCell& error_cell() {
    static ExceptionCell c = component_exception("explain", "ExplainError");
    return c;
}

void raise_error(const kelvo_explain::error::ExplainabilityError& e) { raise_component(error_cell(), e.code(), e.display()); }

void register_error(PyObject* m) { add_attr(m, "ExplainError", exception_class(error_cell())); }

}  // namespace kelvo_explain::python
