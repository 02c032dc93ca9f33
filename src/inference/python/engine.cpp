// Python class InferenceEngine and the factory create_inference_engine. The engine object holds a shared engine
// handle: `load` takes its lock exclusively, `infer` and `infer_batch` shared (once per call, however many
// observations a batch holds).
#include "inference/backend/onnx.hpp"
#include "inference/backend/ort_runtime.hpp"
#include "inference/python/common.hpp"
#include "python/bind/module.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

namespace kelvo_inference::python {

using namespace kelvo_bind;

ClassCell& engine_cell() {
    static ClassCell c;
    return c;
}

// The wheel keeps its library as onnxruntime/capi/libonnxruntime.so.<version>.
void locate_installed_runtime() {
    static bool done = false;
    if (done || ort::runtime_loaded()) return;
    done = true;
    auto found = [&]() -> std::string {
        // The module is kept for the process's life (the search runs once): while find_spec runs Python code the
        // interpreter may end this thread at exit, and nothing may be freed on its way out.
        PyObject* util = watched([] { return PyImport_ImportModule("importlib.util"); });
        if (!util) return {};
        PyObject* spec = watched([util] { return PyObject_CallMethod(util, "find_spec", "s", "onnxruntime"); });
        if (!spec) return {};
        Ref spec_ref = Ref::steal(spec);
        if (spec == Py_None) return {};
        PyObject* locations = watched([spec] { return PyObject_GetAttrString(spec, "submodule_search_locations"); });
        if (!locations) return {};
        Ref loc_ref = Ref::steal(locations);
        PyObject* it = watched([locations] { return PyObject_GetIter(locations); });
        if (!it) return {};
        Ref it_ref = Ref::steal(it);
        while (PyObject* item = watched([it] { return PyIter_Next(it); })) {
            Ref held = Ref::steal(item);
            if (!PyUnicode_Check(item)) continue;
            const char* dir = PyUnicode_AsUTF8(item);
            if (!dir) return {};
            if (!std::filesystem::path(dir).is_absolute()) continue;  // never a library relative to the working directory
            std::error_code ec;
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir) / "capi", ec)) {
                std::string name = entry.path().filename().string();
                static const std::string prefix = "libonnxruntime.so.";
                if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
                    name.find_first_not_of("0123456789.", prefix.size()) == std::string::npos)
                    names.push_back(entry.path().string());
            }
            if (!names.empty()) return *std::max_element(names.begin(), names.end());
        }
        return {};
    }();
    if (PyErr_Occurred()) kelvo_bind::drop_error();
    if (!found.empty()) ort::set_installed_library(std::move(found));
}

namespace {

const char* const kTchText =
    "Tch backend is not exposed to Python in Stage 6 (avoids PyTorch C++ linking); use Onnx or Candle instead";
const char* const kCandleText = "Candle backend is not compiled in: this build has no Candle back end; use Onnx instead";

PyEngine build_engine(const ModelConfig& c) {
    switch (c.backend) {
        case InferenceBackend::Onnx:
            return PyEngine{c.path, make_shared_engine(std::make_unique<OnnxBackend>(c)), "onnx", c.num_threads};
        case InferenceBackend::Tch: raise_inference(InferenceError::tch(kTchText));
        case InferenceBackend::Candle: raise_inference(InferenceError::candle(kCandleText));
    }
    raise_inference(InferenceError::candle(kCandleText));
}

ModelConfig config_arg(const Args& a, size_t i) {
    return *Read<ModelConfig>(instance_arg(a, i, model_config_cell(), "ModelConfig"));
}

void load_into(const PyEngine& e, const std::string& path) {
    locate_installed_runtime();
    Status st = [&] {
        std::unique_lock<std::shared_mutex> g(e.engine->lock);
        return e.engine->engine->load(path);
    }();
    if (!st) raise_inference(st.error());
}

static const Signature kNewSig{"InferenceEngine", {"config"}};
static const Signature kLoadSig{"InferenceEngine.load", {"path"}};
static const Signature kInferSig{"InferenceEngine.infer", {"observation"}};
static const Signature kBatchSig{"InferenceEngine.infer_batch", {"observations"}};
static const Signature kCreateSig{"create_inference_engine", {"config", "path"}, 1};

Ref engine_new(PyTypeObject* type, const Args& a) { return new_box<PyEngine>(type, build_engine(config_arg(a, 0))); }

Ref engine_load(PyObject* self, const Args& a) {
    std::string path = arg<std::string>(a, 0);
    Read<PyEngine> e(self);
    load_into(*e, path);
    return none();
}

// Hot path: the observation is read in place (value objects never change), the engine lock is taken once shared,
// and the features are copied once, into the session's input tensor.
Ref engine_infer(PyObject* self, const Args& a) {
    PyObject* obs = instance_arg(a, 0, observation_cell(), "Observation");
    Read<PyEngine> e(self);
    Result<Action> r = [&] {
        std::shared_lock<std::shared_mutex> g(e->engine->lock);
        return e->engine->engine->infer(Box<Observation>::of(obs)->value());
    }();
    if (!r) raise_inference(r.error());
    return action_object(std::move(*r));
}

Ref engine_infer_batch(PyObject* self, const Args& a) {
    PyObject* seq = a[0];
    Ref items;
    std::vector<const Observation*> obs;
    try {
        if (PyUnicode_Check(seq)) raise_type_error(kStrToVecReason);
        if (!PySequence_Check(seq)) raise_not_instance(seq, "Sequence");
        items = check(watched([seq] { return PySequence_Fast(seq, "expected a sequence"); }));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        PyObject** it = PySequence_Fast_ITEMS(items.get());
        obs.resize((size_t)n);
        const ClassCell& cell = observation_cell();
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!is_instance(it[i], cell)) raise_not_instance(it[i], "Observation");
            obs[(size_t)i] = &Box<Observation>::of(it[i])->value();
        }
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(0));
    }
    Ref list = new_list(0);
    if (obs.empty()) return list;
    Read<PyEngine> e(self);
    Result<BatchActions> r = [&] {
        std::shared_lock<std::shared_mutex> g(e->engine->lock);
        return e->engine->engine->infer_rows(obs);
    }();
    if (!r) raise_inference(r.error());
    return action_list(std::move(*r));
}

Ref engine_to_dict(PyObject* self) {
    Ref d = new_dict();
    set_item(d.get(), "backend", str(Read<PyEngine>(self)->backend));
    return d;
}

// The address of this object's engine-handle field; nothing reads it back and it holds no reference.
Ref engine_shared_handle(PyObject* self) {
    return check(PyLong_FromVoidPtr(static_cast<void*>(&Box<PyEngine>::of(self)->value().engine)));
}

Ref engine_backend(PyObject* self) { return str(Read<PyEngine>(self)->backend); }
Ref engine_config_path(PyObject* self) { return str(Read<PyEngine>(self)->config_path); }
Ref engine_repr(PyObject* self) {
    Read<PyEngine> e(self);
    return str("InferenceEngine(backend=" + e->backend + ", path=" + e->config_path + ")");
}

PyObject* create_inference_engine(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        Args a(kCreateSig, args, nargs, kwnames);
        ModelConfig config = config_arg(a, 0);
        std::optional<std::string> path;
        if (a.present(1)) path = arg<std::string>(a, 1);
        // The first search for the runtime runs Python code, during which the interpreter may end this thread at
        // exit: it runs before the new engine exists, so that no object of ours is freed on the way out.
        if (path) locate_installed_runtime();
        Ref obj = new_box<PyEngine>(engine_cell(), build_engine(config));
        if (path) load_into(Box<PyEngine>::of(obj.get())->value(), *path);  // on failure the new engine is dropped
        return obj.release();
    });
}

}  // namespace

void register_engine(PyObject* m) {
    static PyMethodDef methods[] = {
        method<kLoadSig, &engine_load>("load", "从模型文件加载会话(替换当前模型)"),
        method<kInferSig, &engine_infer>("infer", "对单个观测推理,返回 Action"),
        method<kBatchSig, &engine_infer_batch>("infer_batch",
                                               "按顺序批量推理,返回 Action 列表"),
        method0<&engine_to_dict>("to_dict", "引擎信息 dict"),
        method0<&engine_shared_handle>("_shared_handle", "共享引擎句柄字段的地址(仅供诊断)"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&engine_backend>("backend", "推理后端名称"),
        property<&engine_config_path>("config_path", "构造时配置的模型路径"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "InferenceEngine",
        .doc = "ONNX 推理引擎(Python 端)",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kNewSig, &engine_new>,
        .repr = &unary<&engine_repr>,
    };
    add_class(m, make_box_class<PyEngine>(engine_cell(), spec));

    static PyMethodDef create_def = {
        "create_inference_engine",
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&create_inference_engine)),
        METH_FASTCALL | METH_KEYWORDS,
        "create_inference_engine(config, path=None)\n--\n\n创建推理引擎;给定 path 时立即加载该模型"};
    add_function(m, &create_def, FunctionSelf::none);
}

}  // namespace kelvo_inference::python
