// Shared pieces of the inference bindings: class cells, the one translation of `InferenceError` into the Python
// exception, the objects the service classes hand out, and the values held by the service objects.
#pragma once

#include "inference/engine.hpp"
#include "inference/error.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/types.hpp"

#include <string>

namespace kelvo_inference::python {

using kelvo_bind::Ref;

// ---- InferenceError ----
kelvo_bind::ExceptionCell& inference_error_cell();
// Raises `kelvo_zudar._native.inference.InferenceError` with (code, "[code] display").
[[noreturn]] void raise_inference(const InferenceError& e);

// ---- Class cells (each class object is created once per process) ----
kelvo_bind::ClassCell& backend_cell();
kelvo_bind::ClassCell& device_cell();
kelvo_bind::ClassCell& model_config_cell();
kelvo_bind::ClassCell& observation_cell();
kelvo_bind::ClassCell& action_type_cell();
kelvo_bind::ClassCell& action_cell();
kelvo_bind::ClassCell& batch_config_cell();
kelvo_bind::ClassCell& stats_cell();
kelvo_bind::ClassCell& engine_cell();


// New Python objects.
Ref action_object(Action a);
// A new list of the batch's Action objects, in order.
Ref action_list(BatchActions&& b);
Ref stats_object(const InferenceStats& s);

// ---- The value held by a Python InferenceEngine ----
struct PyEngine {
    std::string config_path;  // the text of ModelConfig.path, fixed at construction
    SharedEngine engine;
    std::string backend;      // always "onnx"
    uint64_t num_threads = 0; // read when a hot reloader is built from this engine
};

// Before the first session build: tells the engine where the installed `onnxruntime` package keeps its library
// (found through importlib.util.find_spec, without importing the package). Errors are swallowed: the loader then
// falls back to its search path.
void locate_installed_runtime();

// ---- Registration steps, in submodule order ----
void register_error(PyObject* m);
void register_values(PyObject* m);
void register_engine(PyObject* m);
void register_pipeline(PyObject* m);

}  // namespace kelvo_inference::python
