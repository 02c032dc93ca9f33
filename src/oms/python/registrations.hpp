// The parts of the `oms` submodule, registered in this order by register_module.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_oms::python {
namespace error { void register_(PyObject* m); }
namespace types { void register_(PyObject* m); }
namespace manager { void register_(PyObject* m); }
namespace ledger { void register_(PyObject* m); }
}  // namespace kelvo_oms::python
