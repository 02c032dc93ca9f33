/*
 * Builds the AgentNames table by interning every name once. The table is a function-local static,
 * so it is filled on the first call and shared by every later call.
 */
#include "llm/python/py_names.hpp"

namespace kelvo_llm::python {

namespace {

// On failure, the Python error set by the interning call is left pending and is carried up as
// PyErrorSet.
PyObject* intern(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) throw kelvo_bind::PyErrorSet{};
    return o;  // kept for the process's life
}

AgentNames make_agent_names() {
    // Aggregate initialisation is positional, so the order of these calls must match the field
    // order of AgentNames.
    return AgentNames{
        intern("chat"), intern("execute"), intern("name"), intern("description"), intern("parameters_schema"),
        intern("content"), intern("prompt_tokens"), intern("completion_tokens"), intern("total_tokens"),
        intern("role"), intern("tool_call_id"), intern("system"), intern("user"), intern("assistant"),
        intern("tool"), intern("answer"), intern("iterations"), intern("token_usage"), intern("reasoning_trace"),
        intern("step"), intern("thought"), intern("action"), intern("observation"), intern("id"),
        intern("function_name"), intern("arguments"),
    };
}

}  // namespace

const AgentNames& agent_names() {
    static const AgentNames n = make_agent_names();  // a failed first attempt is retried by the next call
    return n;
}

}  // namespace kelvo_llm::python
