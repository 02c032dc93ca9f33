// Python <-> JSON value conversion, the one bridge of the language-model component (the agent tools and the
// trajectory recorder use it too). Both directions run with the interpreter lock held and guard every nesting step
// with the interpreter's recursion check, so a self-referential or very deep value raises RecursionError.
#pragma once

#include "python/bind/py.hpp"

#include <nlohmann/json.hpp>

namespace kelvo_llm::python {

// None, str, bool (and NumPy bool), integers, floats, list and dict with str keys; objects come out with their keys
// in ascending byte order. Throws kelvo_bind::PyErrorSet with TypeError "unsupported type: {}", ValueError
// "NaN/Inf not allowed", the key TypeError, RecursionError, or an exception of the value's own conversion hooks.
nlohmann::ordered_json pythonize(PyObject* obj);

// A new Python object; unsigned integers above 2^63 - 1 become floats.
kelvo_bind::Ref json_to_py(const nlohmann::ordered_json& value);

}  // namespace kelvo_llm::python
