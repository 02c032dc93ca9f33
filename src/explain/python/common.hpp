// Shared pieces of the explain bindings: class cells, the direction members and the registration steps.
#pragma once

#include "explain/types.hpp"
#include "python/bind/args.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/types.hpp"

namespace kelvo_explain::python {

using kelvo_bind::Ref;

kelvo_bind::ClassCell& explanation_cell();
kelvo_bind::ClassCell& decision_report_cell();

// A new DecisionReport object owning `r`.
Ref decision_report_object(types::DecisionReport r);

void register_error(PyObject* m);
void register_types(PyObject* m);
void register_shap(PyObject* m);
void register_counterfactual(PyObject* m);
void register_report(PyObject* m);

}  // namespace kelvo_explain::python
