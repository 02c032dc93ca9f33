// The registration function of every submodule. Each receives a fresh, empty module object and fills it; a failure
// throws kelvo_bind::PyErrorSet with the Python exception set, and module start then ends with it.
// One spelling: kelvo_<component>::python::register_module (the llm child modules: register_<child>_module).
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_rl::python { void register_module(PyObject* m); }
namespace kelvo_tracker::python { void register_module(PyObject* m); }
namespace kelvo_registry::python { void register_module(PyObject* m); }
namespace kelvo_hpo::python { void register_module(PyObject* m); }
namespace kelvo_walk_forward::python { void register_module(PyObject* m); }
namespace kelvo_distributed::python { void register_module(PyObject* m); }
namespace kelvo_llm::python {
void register_module(PyObject* m);
void register_trading_module(PyObject* m);
void register_trajectory_module(PyObject* m);
void register_swarm_module(PyObject* m);
}  // namespace kelvo_llm::python
namespace kelvo_data::python { void register_module(PyObject* m); }
namespace kelvo_backtest::python { void register_module(PyObject* m); }
namespace kelvo_risk::python { void register_module(PyObject* m); }
namespace kelvo_oms::python { void register_module(PyObject* m); }
namespace kelvo_exchange::python { void register_module(PyObject* m); }
namespace kelvo_inference::python { void register_module(PyObject* m); }
namespace kelvo_explain::python { void register_module(PyObject* m); }
namespace kelvo_ensemble::python { void register_module(PyObject* m); }
namespace kelvo_compliance::python { void register_module(PyObject* m); }
namespace kelvo_defi::python { void register_module(PyObject* m); }
namespace kelvo_harness::python { void register_module(PyObject* m); }
