// The parts of the `backtest` submodule, registered in this order by register_module.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_backtest::python {
namespace error { void register_(PyObject* m); }
namespace matching_l1 { void register_(PyObject* m); }
namespace matching_l2 { void register_(PyObject* m); }
namespace matching_l3 { void register_(PyObject* m); }
namespace impact { void register_(PyObject* m); }
namespace engine { void register_(PyObject* m); }
}  // namespace kelvo_backtest::python
