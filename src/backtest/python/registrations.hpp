// The parts of the `backtest` submodule, registered in this order by register_module.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_backtest::python {
void register_error(PyObject* m);
void register_matching_l1(PyObject* m);
void register_matching_l2(PyObject* m);
void register_matching_l3(PyObject* m);
void register_impact(PyObject* m);
void register_engine(PyObject* m);
}  // namespace kelvo_backtest::python
