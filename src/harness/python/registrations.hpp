// The parts of the `harness` submodule, registered in this order by register_module.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_harness::python {
void register_bridge(PyObject* m);
void register_breaker(PyObject* m);
void register_audit(PyObject* m);
}  // namespace kelvo_harness::python
