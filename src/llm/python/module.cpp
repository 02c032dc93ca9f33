// Registration of the `llm` submodule and its child modules `trading`, `trajectory` and `swarm`.
#include "python/bind/module.hpp"
#include "python/registrations.hpp"

namespace kelvo_llm::python {

void kelvo_llm(PyObject* m) {
    using kelvo_bind::add_submodule;
    add_submodule(m, "trading", &trading::register_trading_module);
    add_submodule(m, "trajectory", &trajectory::register_trajectory_module);
    add_submodule(m, "swarm", &swarm::register_swarm_module);
}

}  // namespace kelvo_llm::python

namespace kelvo_llm::python::trading {
void register_trading_module(PyObject*) {}
}  // namespace kelvo_llm::python::trading

namespace kelvo_llm::python::trajectory {
void register_trajectory_module(PyObject*) {}
}  // namespace kelvo_llm::python::trajectory

namespace kelvo_llm::python::swarm {
void register_swarm_module(PyObject*) {}
}  // namespace kelvo_llm::python::swarm
