// Shared between the two files of the `llm.swarm` submodule.
#pragma once

#include "python/bind/types.hpp"

namespace kelvo_llm::python {

// VotingOrchestrator (added last).
void register_swarm_voting(PyObject* m);

}  // namespace kelvo_llm::python
