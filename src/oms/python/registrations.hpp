// The parts of the `oms` submodule, registered in this order by register_module.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_oms::python {
void register_error(PyObject* m);
void register_types(PyObject* m);
void register_manager(PyObject* m);
void register_ledger(PyObject* m);
}  // namespace kelvo_oms::python
