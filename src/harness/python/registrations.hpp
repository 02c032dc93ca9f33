// The parts of the `harness` submodule, registered in this order by register_module.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_harness::python {
namespace bridge { void register_(PyObject* m); }
namespace breaker { void register_(PyObject* m); }
namespace audit { void register_(PyObject* m); }
}  // namespace kelvo_harness::python
