// ExplainError: the one translation point from an explanation error to its Python exception.
#include "explain/python/error.hpp"

#include "explain/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_explain::python::error {

using namespace kelvo_bind;

ExceptionCell& cell() {
    static ExceptionCell c = component_exception("explain", "ExplainError");
    return c;
}

void raise(const kelvo_explain::error::ExplainabilityError& e) { raise_component(cell(), e.code(), e.display()); }

void register_(PyObject* m) { add_attr(m, "ExplainError", exception_class(cell())); }

}  // namespace kelvo_explain::python::error
