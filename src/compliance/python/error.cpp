// ComplianceError: the one place where a native compliance error becomes a Python exception.
#include "compliance/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_compliance::python {

using namespace kelvo_bind;

ExceptionCell& compliance_error_cell() {
    static ExceptionCell cell = component_exception("compliance", "ComplianceError");
    return cell;
}

void raise_compliance(const ComplianceError& e) { raise_component(compliance_error_cell(), e.code(), e.message()); }

void register_error(PyObject* m) { add_attr(m, "ComplianceError", exception_class(compliance_error_cell())); }

}  // namespace kelvo_compliance::python
