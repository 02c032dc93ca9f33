// Registration pieces of the llm module, in the order the module lists them.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_llm::python::chat {
// make_backend, make_ollama_backend, LLMBackend, OllamaBackend, LLMMessage.
void register_functions(PyObject* m);
void register_classes(PyObject* m);
}  // namespace kelvo_llm::python::chat

namespace kelvo_llm::python::meter {
// TokenMeter.
void register_classes(PyObject* m);
}  // namespace kelvo_llm::python::meter

namespace kelvo_llm::python::agent {
// ReActAgent, Tool.
void register_classes(PyObject* m);
}  // namespace kelvo_llm::python::agent
