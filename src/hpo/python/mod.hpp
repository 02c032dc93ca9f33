// Pieces of the hpo bindings shared between the runner and the convenience functions: the JSON bridge and the
// registration of the runner class.
#pragma once

#include "hpo/trial.hpp"
#include "python/bind/py.hpp"

#include <nlohmann/json.hpp>

namespace kelvo_hpo::python {

// JSON value -> new Python object (object keys in ascending byte order).
kelvo_bind::Ref json_to_py(const nlohmann::ordered_json& v);
// Python object -> JSON value: None, bool, 64-bit int, finite float ("non-finite number" otherwise), str, list, dict
// with str keys; anything else TypeError "unsupported type: {}". Deep or self-referencing values raise the
// interpreter's RecursionError.
nlohmann::ordered_json py_to_json(PyObject* o);
// A "params" dict: entries in name order, values through json_to_py.
kelvo_bind::Ref params_to_py(const Params& params);

// Adds the class HPORunner to the module.
void register_runner(PyObject* m);

}  // namespace kelvo_hpo::python
