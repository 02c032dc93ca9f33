// Registration pieces of the llm module, in the order the module lists them.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_llm::python {

// make_backend, make_ollama_backend, LLMBackend, OllamaBackend, LLMMessage.
void register_chat_functions(PyObject* m);
void register_chat_classes(PyObject* m);
// TokenMeter.
void register_meter_classes(PyObject* m);
// ReActAgent, Tool.
void register_agent_classes(PyObject* m);

}  // namespace kelvo_llm::python
