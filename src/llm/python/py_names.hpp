// Interned Python strings of the agent's attribute names, message keys, role texts and result keys, made once per
// process: the per-call path builds and reads dicts and attributes with them instead of making new key objects.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_llm::python {

struct AgentNames {
    // attributes and methods of the Python back end and tools
    PyObject* chat;
    PyObject* execute;
    PyObject* name;
    PyObject* description;
    PyObject* parameters_schema;
    PyObject* content;
    PyObject* prompt_tokens;
    PyObject* completion_tokens;
    PyObject* total_tokens;
    // message dicts
    PyObject* role;
    PyObject* tool_call_id;
    PyObject* system;
    PyObject* user;
    PyObject* assistant;
    PyObject* tool;
    // result dicts
    PyObject* answer;
    PyObject* iterations;
    PyObject* token_usage;
    PyObject* reasoning_trace;
    PyObject* step;
    PyObject* thought;
    PyObject* action;
    PyObject* observation;
    PyObject* id;
    PyObject* function_name;
    PyObject* arguments;
};

// Needs the interpreter lock; throws kelvo_bind::PyErrorSet when the interpreter cannot make them.
const AgentNames& agent_names();

}  // namespace kelvo_llm::python
