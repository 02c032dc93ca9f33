// The value classes of the inference submodule: InferenceBackend, Device, ModelConfig, Observation, ActionType,
// Action, BatchConfig and InferenceStats. Each holds one native value, fixed at construction, behind read-only
// properties; the two enumerations have one object per member for the life of the process.
#include "core/text/float_text.hpp"
#include "inference/python/common.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/enum_class.hpp"
#include "python/bind/module.hpp"

#include <type_traits>

namespace kelvo_inference::python {

using namespace kelvo_bind;
namespace text = kelvo_core::text;

// Function-local statics: each accessor hands back the same cell on every call, built on first
// use; the register functions below fill them and the rest of the module reads them.
ClassCell& backend_cell() { static ClassCell c; return c; }
ClassCell& device_cell() { static ClassCell c; return c; }
ClassCell& model_config_cell() { static ClassCell c; return c; }
ClassCell& observation_cell() { static ClassCell c; return c; }
ClassCell& action_type_cell() { static ClassCell c; return c; }
ClassCell& action_cell() { static ClassCell c; return c; }
ClassCell& batch_config_cell() { static ClassCell c; return c; }
ClassCell& stats_cell() { static ClassCell c; return c; }

namespace {

// ---- Enumerations: equality with members and with anything the interpreter turns into an integer, no ordering,
// no hash, int() gives the value, str() the text, repr() "Class.text". ----

template <class E>
struct EnumInfo;
template <>
struct EnumInfo<InferenceBackend> : EnumTraits {
    using E = InferenceBackend;
    // kNames lists the members in enumerator value order (Onnx = 0, Tch = 1, Candle = 2); a new
    // member needs kCount, kNames and backend_text changed together.
    static constexpr int kCount = 3;
    static constexpr const char* kClass = "InferenceBackend";
    static constexpr const char* kNames[kCount] = {"Onnx", "Tch", "Candle"};
    static constexpr const char* kDoc = "Python 端推理后端枚举";
    static constexpr EnumEquality kEquality = EnumEquality::integers_wide_unequal;
    static ClassCell& cell() { return backend_cell(); }
    static const char* text(InferenceBackend b) { return backend_text(b); }
};
template <>
struct EnumInfo<ActionType> : EnumTraits {
    using E = ActionType;
    // Same layout as InferenceBackend's: five names in value order from Hold = 0 to ReduceShort =
    // 4, texts from action_type_text.
    static constexpr int kCount = 5;
    static constexpr const char* kClass = "ActionType";
    static constexpr const char* kNames[kCount] = {"Hold", "Buy", "Sell", "ReduceLong", "ReduceShort"};
    static constexpr const char* kDoc = "Python 端 action 类型";
    static constexpr EnumEquality kEquality = EnumEquality::integers_wide_unequal;
    static ClassCell& cell() { return action_type_cell(); }
    static const char* text(ActionType t) { return action_type_text(t); }
};
template <class E>
using Enum = EnumClass<EnumInfo<E>>;

// The one object of a member (new reference).
template <class E>
Ref member_object(E e) {
    // Members come from EnumClass, so properties such as ModelConfig.backend and
    // Action.action_type give back the member's own object rather than a fresh one.
    return Enum<E>::object(e);
}

// ---- Device ----


Ref device_object(Device d) { return new_box<Device>(device_cell(), d); }

static const Signature kCudaSig{"Device.cuda", {"device_id"}};
// The id passes through InRange<uint32_t> before Device::cuda stores it; Device.cuda(2) gives a
// device whose repr is "Device.cuda(2)".
Ref device_cuda(PyObject*, const Args& a) { return device_object(Device::cuda(arg<InRange<uint32_t>>(a, 0).value)); }

Ref device_kind(PyObject* self) { return str(Read<Device>(self)->kind()); }
Ref device_cuda_id(PyObject* self) {
    Read<Device> d(self);
    // Cpu and Metal also hold device_id 0, so the tag, not the id, decides between an integer and
    // None.
    return d->tag == Device::Tag::Cuda ? u64(d->device_id) : none();
}
Ref device_text(PyObject* self) { return str(Read<Device>(self)->python_text()); }

Ref device_cpu(PyObject*) { return device_object(Device::cpu()); }
Ref device_metal(PyObject*) { return device_object(Device::metal()); }

void register_device(PyObject* m) {
    static PyMethodDef methods[] = {
        static_method0<&device_cpu>("cpu", "构造 CPU 设备(`Device.cpu()`)"),
        static_method<kCudaSig, &device_cuda>("cuda", "构造 CUDA 设备,接受 device_id(`Device.cuda(0)`)"),
        static_method0<&device_metal>("metal", "构造 Metal 设备(`Device.metal()`)"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&device_kind>("kind", "设备类型:`\"cpu\"` / `\"cuda\"` / `\"metal\"`"),
        property<&device_cuda_id>("cuda_device_id", "CUDA 设备 ID(非 CUDA 设备返回 `None`)"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // repr and str share device_text, so both print the constructor form, e.g. "Device.metal()".
    static ClassSpec spec{
        .name = "Device",
        .doc = "Python 端推理设备\n\n`Cuda(device_id)` 接受 `int`(CUDA 设备 ID);`Metal` 无参数。",
        .methods = methods,
        .getset = getset,
        .repr = &unary<&device_text>,
        .str = &unary<&device_text>,
    };
    add_class(m, make_box_class<Device>(device_cell(), spec));
}

// ---- Integer, sequence and tuple arguments ----


// Any sequence except str: its length is reserved up front (a failing length query counts as 0), then the items
// are converted in order; the first failure ends the conversion.
template <class T, class Conv>
std::vector<T> sequence_arg(const Args& a, size_t i, Conv conv) {
    PyObject* o = a[i];
    try {
        // A str is itself a sequence of one-character strings, so it is refused before the generic
        // sequence check would accept it.
        if (PyUnicode_Check(o)) raise_type_error(kStrToVecReason);
        if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
        std::vector<T> out;
        Py_ssize_t n = watched([o] { return PySequence_Size(o); });
        // A failing length only skips the reservation; the error is cleared so that the iteration
        // below reports its own failure, if any.
        if (n < 0) {
            clear_failure();
            n = 0;
        }
        out.reserve((size_t)n);
        Ref it = check(watched([o] { return PyObject_GetIter(o); }));
        // PyIter_Next returns null both at the end and on error; the PyErr_Occurred test after the
        // loop tells the two apart.
        while (PyObject* item = watched([&it] { return PyIter_Next(it.get()); })) {
            // Owns the item's reference, so it is released even when conv throws.
            Ref held = Ref::steal(item);
            out.push_back(conv(item));
        }
        if (PyErr_Occurred()) throw PyErrorSet{};
        return out;
    } catch (const PyErrorSet&) {
        // Every Python error raised here, including those of conv, comes out as an argument error
        // naming the parameter.
        rethrow_as_argument_error(a.name(i));
    }
}

std::vector<float> features_arg(const Args& a, size_t i) {
    // Each item goes through to_f64 and is narrowed to float, so any precision beyond float's is
    // lost on the way in.
    return sequence_arg<float>(a, i, [](PyObject* x) { return (float)to_f64(x); });
}

std::array<uint64_t, 3> shape_arg(const Args& a, size_t i) {
    PyObject* o = a[i];
    // Only a real tuple is accepted; a list such as [1, 10, 8] is refused with the parameter's
    // name.
    if (!PyTuple_Check(o)) {
        try {
            raise_not_instance(o, "tuple");
        } catch (const PyErrorSet&) {
            rethrow_as_argument_error(a.name(i));
        }
    }
    Py_ssize_t n = PyTuple_GET_SIZE(o);
    // Raised outside the try blocks, so the message reaches the caller as written: (1, 10) gives
    // "expected tuple of length 3, but got tuple of length 2".
    if (n != 3) raise_value_error("expected tuple of length 3, but got tuple of length " + std::to_string(n));
    std::array<uint64_t, 3> out{};
    try {
        // Items convert in order with to_u64, and the first failing one ends the loop.
        for (int k = 0; k < 3; ++k) out[k] = to_u64(PyTuple_GET_ITEM(o, k));
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(i));
    }
    return out;
}

// ---- ModelConfig ----

static const Signature kModelConfigSig{
    "ModelConfig", {"path", "backend", "device", "input_shape", "output_dim", "fp16", "num_threads"}, 5};

// Arguments are read in signature order; backend and device must be instances of their classes,
// and the Device value is assigned into the config, so the config holds its own value. fp16 and
// num_threads default to False and 4 when absent.
Ref model_config_new(PyTypeObject* type, const Args& a) {
    ModelConfig c;
    c.path = arg<std::string>(a, 0);
    c.backend = Enum<InferenceBackend>::value_of(instance_arg(a, 1, backend_cell(), "InferenceBackend"));
    c.device = *Read<Device>(instance_arg(a, 2, device_cell(), "Device"));
    c.input_shape = shape_arg(a, 3);
    c.output_dim = arg<uint64_t>(a, 4);
    c.fp16 = arg_or<bool>(a, 5, false);
    c.num_threads = arg_or<uint64_t>(a, 6, 4);
    return new_box<ModelConfig>(type, std::move(c));
}

Ref mc_path(PyObject* self) { return str(Read<ModelConfig>(self)->path); }
Ref mc_backend(PyObject* self) { return member_object(Read<ModelConfig>(self)->backend); }
Ref mc_device(PyObject* self) { return device_object(Read<ModelConfig>(self)->device); }
Ref mc_input_shape(PyObject* self) {
    Read<ModelConfig> c(self);
    const auto& s = c->input_shape;
    // K converts from unsigned long long, so each dimension comes back as a Python int, e.g. (1,
    // 10, 8).
    return check(Py_BuildValue("(KKK)", (unsigned long long)s[0], (unsigned long long)s[1],
                               (unsigned long long)s[2]));
}
Ref mc_output_dim(PyObject* self) { return u64(Read<ModelConfig>(self)->output_dim); }
Ref mc_fp16(PyObject* self) { return boolean(Read<ModelConfig>(self)->fp16); }
Ref mc_num_threads(PyObject* self) { return u64(Read<ModelConfig>(self)->num_threads); }

// Shows input_shape in list brackets though the property returns a tuple: (1, 10, 8) prints as
// "input_shape=[1, 10, 8]". The backend uses its debug name, e.g. "backend=Onnx", and the device
// its constructor form.
Ref mc_repr(PyObject* self) {
    Read<ModelConfig> c(self);
    const auto& s = c->input_shape;
    return str("ModelConfig(path=" + text::debug_quoted(c->path) + ", backend=" + backend_debug_name(c->backend) +
               ", device=" + c->device.python_text() + ", input_shape=[" + std::to_string(s[0]) + ", " +
               std::to_string(s[1]) + ", " + std::to_string(s[2]) + "], output_dim=" +
               std::to_string(c->output_dim) + ", fp16=" + text::boolean(c->fp16) +
               ", num_threads=" + std::to_string(c->num_threads) + ")");
}

void register_model_config(PyObject* m) {
    static PyGetSetDef getset[] = {
        property<&mc_path>("path", "模型文件路径"),
        property<&mc_backend>("backend", "推理后端"),
        property<&mc_device>("device", "推理设备"),
        property<&mc_input_shape>("input_shape", "输入张量形状(3 维 tuple)"),
        property<&mc_output_dim>("output_dim", "输出维度"),
        property<&mc_fp16>("fp16", "是否半精度"),
        property<&mc_num_threads>("num_threads", "推理线程数"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "ModelConfig",
        .doc = "ModelConfig(path, backend, device, input_shape, output_dim, fp16=False, num_threads=4)\n--\n\n"
               "Python 端模型配置\n\n必填字段:`path` / `backend` / `device` / `input_shape`(3 维 tuple)/\n"
               "`output_dim`;`fp16` / `num_threads` 有默认值。",
        .getset = getset,
        .tp_new = &constructor<kModelConfigSig, &model_config_new>,
        .repr = &unary<&mc_repr>,
    };
    add_class(m, make_box_class<ModelConfig>(model_config_cell(), spec));
}

// ---- Observation ----

static const Signature kObservationSig{"Observation", {"symbol", "timestamp_ns", "features"}};

Ref observation_new(PyTypeObject* type, const Args& a) {
    Observation o;
    o.symbol = arg<std::string>(a, 0);
    o.timestamp_ns = arg<uint64_t>(a, 1);
    o.features = features_arg(a, 2);
    return new_box<Observation>(type, std::move(o));
}

Ref obs_symbol(PyObject* self) { return str(Read<Observation>(self)->symbol); }
Ref obs_timestamp(PyObject* self) { return u64(Read<Observation>(self)->timestamp_ns); }
// Builds a new list on each read. Each stored float is widened to a Python float, so 0.1 given at
// construction reads back as 0.10000000149011612.
Ref obs_features(PyObject* self) {
    Read<Observation> o(self);
    Ref list = new_list((Py_ssize_t)o->features.size());
    for (size_t i = 0; i < o->features.size(); ++i)
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, f64((double)o->features[i]).release());
    return list;
}
Ref obs_feature_dim(PyObject* self) { return u64(Read<Observation>(self)->features.size()); }
// Prints only the feature count, not the features themselves.
Ref obs_repr(PyObject* self) {
    Read<Observation> o(self);
    return str("Observation(symbol=" + text::debug_quoted(o->symbol) + ", timestamp_ns=" +
               std::to_string(o->timestamp_ns) + ", feature_dim=" + std::to_string(o->features.size()) + ")");
}

void register_observation(PyObject* m) {
    static PyGetSetDef getset[] = {
        property<&obs_symbol>("symbol", "标的代码"),
        property<&obs_timestamp>("timestamp_ns", "时间戳(纳秒)"),
        property<&obs_features>("features", "特征向量"),
        property<&obs_feature_dim>("feature_dim", "features 长度"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "Observation",
        .doc = "Python 端观测数据",
        .getset = getset,
        .tp_new = &constructor<kObservationSig, &observation_new>,
        .repr = &unary<&obs_repr>,
    };
    add_class(m, make_box_class<Observation>(observation_cell(), spec));
}

// ---- Action ----

// Batches make one Action object per row, and their callers mostly drop a batch's actions before the next one, so the
// class recycles its instances' memory: up to kKeptActions dropped instances wait on a stack, and new ones are taken
// from it. The allocator hands out its free blocks by following a chain through them, one dependent load per object;
// from the stack, the objects of a 1,024-row batch are made in about two thirds of the time (peers/onnx_inference.py).
// Instances are kept only while this module has been loaded by the main interpreter alone (another interpreter may
// allocate from memory of its own), and never in a build without the interpreter lock (the stack has no lock).
constexpr size_t kKeptActions = 2048;
// Kept instance blocks: kept_actions[0, kept_count) are free for reuse, with the top at kept_count
// - 1.
PyObject* kept_actions[kKeptActions];
size_t kept_count = 0;
#ifdef Py_GIL_DISABLED
// Without the interpreter lock the flag is a constant false, so allocation and freeing reduce to
// the generic allocator and PyObject_Free.
constexpr bool keep_actions = false;
void note_interpreter() {}
#else
bool keep_actions = true;
void note_interpreter() {
    // Once the module is registered from an interpreter other than the main one, reuse stops for
    // good; blocks already kept stay on the stack unused.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) keep_actions = false;  // for the process's life
}
#endif

// The Action class's tp_alloc: a kept instance with its object header initialised as the generic allocator leaves a
// new one (the rest is written when its value is built, by new_box or action_list), or else a new one.
PyObject* action_alloc(PyTypeObject* type, Py_ssize_t items) {
    // Only the fixed-size case (items == 0) is served from the stack; PyObject_Init rewrites the
    // reused block's header with this type and a fresh reference count.
    if (keep_actions && kept_count > 0 && items == 0) return PyObject_Init(kept_actions[--kept_count], type);
    // Otherwise, and always when reuse is off, the generic allocator makes a new zero-filled
    // instance.
    return PyType_GenericAlloc(type, items);
}

// The Action class's tp_free: called by the instance's deallocation once its value is gone.
void action_free(void* p) {
    // While the stack has room, a dropped instance's block is kept instead of freed; once 2,048
    // are kept, the next one goes to PyObject_Free.
    if (keep_actions && kept_count < kKeptActions) {
        kept_actions[kept_count++] = static_cast<PyObject*>(p);
        return;
    }
    PyObject_Free(p);
}

static const Signature kActionSig{
    "Action", {"action_type", "confidence", "target_position", "model_id", "inference_time_us"}};

// action_type is taken as text and matched exactly, so "BUY" or an unknown name gives Hold rather
// than an error; confidence and target_position are read as double and narrowed to float.
Ref action_new(PyTypeObject* type, const Args& a) {
    Action x;
    x.action_type = action_type_from_text(arg<Str>(a, 0).text);
    x.confidence = (float)arg<double>(a, 1);
    x.target_position = (float)arg<double>(a, 2);
    x.model_id = arg<std::string>(a, 3);
    x.inference_time_us = arg<uint64_t>(a, 4);
    return new_box<Action>(type, std::move(x));
}

Ref act_type(PyObject* self) { return member_object(Read<Action>(self)->action_type); }
Ref act_confidence(PyObject* self) { return f64((double)Read<Action>(self)->confidence); }
Ref act_target(PyObject* self) { return f64((double)Read<Action>(self)->target_position); }
Ref act_model_id(PyObject* self) { return str(Read<Action>(self)->model_id); }
Ref act_time(PyObject* self) { return u64(Read<Action>(self)->inference_time_us); }

Ref act_to_dict(PyObject* self) {
    Read<Action> x(self);
    Ref d = new_dict();
    // action_type goes out as its text, not the member object, so the dict holds only str, float
    // and int values.
    set_item(d.get(), "action_type", str(action_type_text(x->action_type)));
    set_item(d.get(), "confidence", f64((double)x->confidence));
    set_item(d.get(), "target_position", f64((double)x->target_position));
    set_item(d.get(), "model_id", str(x->model_id));
    set_item(d.get(), "inference_time_us", u64(x->inference_time_us));
    return d;
}

Ref act_repr(PyObject* self) {
    Read<Action> x(self);
    // Both floats print with three decimals, e.g. a confidence of 0.5 shows as "0.500".
    return str(std::string("Action(type=") + action_type_text(x->action_type) +
               ", confidence=" + text::fixed((double)x->confidence, 3) +
               ", target_position=" + text::fixed((double)x->target_position, 3) +
               ", model_id=" + text::debug_quoted(x->model_id) +
               ", inference_time_us=" + std::to_string(x->inference_time_us) + ")");
}

void register_action(PyObject* m) {
    static PyMethodDef methods[] = {
        method0<&act_to_dict>("to_dict", "序列化为 dict(便于 JSON 持久化 / 跨进程传递)"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&act_type>("action_type", "action 类型"),
        property<&act_confidence>("confidence", "置信度"),
        property<&act_target>("target_position", "目标仓位"),
        property<&act_model_id>("model_id", "模型标识"),
        property<&act_time>("inference_time_us", "推理耗时(微秒)"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // The two extra slots tie instance memory to the kept stack above: tp_alloc takes from it, and
    // tp_free gives back to it.
    static ClassSpec spec{
        .name = "Action",
        .doc = "Python 端 action 输出",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kActionSig, &action_new>,
        .repr = &unary<&act_repr>,
        .extra_slots = {{Py_tp_alloc, reinterpret_cast<void*>(&action_alloc)},
                        {Py_tp_free, reinterpret_cast<void*>(&action_free)}},
    };
    add_class(m, make_box_class<Action>(action_cell(), spec));
}

// ---- BatchConfig ----

static const Signature kBatchConfigSig{"BatchConfig",
                                       {"max_batch_size", "collect_timeout_us", "num_workers", "prealloc_buffer_size",
                                        "collect_cpu_cores", "collect_gpu_device_id"},
                                       0};

Ref batch_config_new(PyTypeObject* type, const Args& a) {
    BatchConfig c;
    // Every argument has a default here, and the defaults match the docstring's.
    c.max_batch_size = arg_or<uint64_t>(a, 0, 32);
    c.collect_timeout_us = arg_or<uint64_t>(a, 1, 500);
    c.num_workers = arg_or<uint64_t>(a, 2, 2);
    c.prealloc_buffer_size = arg_or<uint64_t>(a, 3, 64);
    // collect_cpu_cores is converted only when given, each item through to_u32_in_range, and
    // otherwise stays an empty list. collect_gpu_device_id stays unset unless present, and then
    // reads back as None.
    if (a.given(4)) c.collect_cpu_cores = sequence_arg<uint32_t>(a, 4, &to_u32_in_range);
    if (a.present(5)) c.collect_gpu_device_id = arg<InRange<uint32_t>>(a, 5).value;
    return new_box<BatchConfig>(type, std::move(c));
}

Ref bc_max(PyObject* self) { return u64(Read<BatchConfig>(self)->max_batch_size); }
Ref bc_timeout(PyObject* self) { return u64(Read<BatchConfig>(self)->collect_timeout_us); }
Ref bc_workers(PyObject* self) { return u64(Read<BatchConfig>(self)->num_workers); }
Ref bc_prealloc(PyObject* self) { return u64(Read<BatchConfig>(self)->prealloc_buffer_size); }
Ref bc_cores(PyObject* self) {
    Read<BatchConfig> c(self);
    // Builds a new list of ints on each read, in the order given at construction.
    Ref list = new_list((Py_ssize_t)c->collect_cpu_cores.size());
    for (size_t i = 0; i < c->collect_cpu_cores.size(); ++i)
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, u64(c->collect_cpu_cores[i]).release());
    return list;
}
Ref bc_gpu(PyObject* self) {
    Read<BatchConfig> c(self);
    // None only when no id was set; a set id of 0 still reads back as 0.
    return c->collect_gpu_device_id ? u64(*c->collect_gpu_device_id) : none();
}
// Leaves out collect_cpu_cores and collect_gpu_device_id.
Ref bc_repr(PyObject* self) {
    Read<BatchConfig> c(self);
    return str("BatchConfig(max_batch_size=" + std::to_string(c->max_batch_size) +
               ", collect_timeout_us=" + std::to_string(c->collect_timeout_us) +
               ", num_workers=" + std::to_string(c->num_workers) +
               ", prealloc_buffer_size=" + std::to_string(c->prealloc_buffer_size) + ")");
}

void register_batch_config(PyObject* m) {
    static PyGetSetDef getset[] = {
        property<&bc_max>("max_batch_size", "最大批大小"),
        property<&bc_timeout>("collect_timeout_us", "收集超时(微秒)"),
        property<&bc_workers>("num_workers", "工作线程数"),
        property<&bc_prealloc>("prealloc_buffer_size", "预分配缓冲区大小"),
        property<&bc_cores>("collect_cpu_cores", "收集线程绑定的 CPU 核"),
        property<&bc_gpu>("collect_gpu_device_id", "收集使用的 GPU 设备 ID(未设置为 `None`)"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "BatchConfig",
        .doc = "BatchConfig(max_batch_size=32, collect_timeout_us=500, num_workers=2, prealloc_buffer_size=64, "
               "collect_cpu_cores=..., collect_gpu_device_id=None)\n--\n\nPython 端批推理配置",
        .getset = getset,
        .tp_new = &constructor<kBatchConfigSig, &batch_config_new>,
        .repr = &unary<&bc_repr>,
    };
    add_class(m, make_box_class<BatchConfig>(batch_config_cell(), spec));
}

// ---- InferenceStats ----

static const Signature kStatsSig{"InferenceStats", {}};

// A fresh InferenceStats has every counter and latency at zero; the pipeline's counters reach
// Python through stats_object instead.
Ref stats_new(PyTypeObject* type, const Args&) { return new_box<InferenceStats>(type); }

Ref st_total(PyObject* self) { return u64(Read<InferenceStats>(self)->total_inferences); }
Ref st_batch(PyObject* self) { return u64(Read<InferenceStats>(self)->total_batch_inferences); }
Ref st_avg(PyObject* self) { return f64(Read<InferenceStats>(self)->avg_latency_us); }
Ref st_p99(PyObject* self) { return f64(Read<InferenceStats>(self)->p99_latency_us); }
Ref st_reloads(PyObject* self) { return u64(Read<InferenceStats>(self)->hot_reloads); }
Ref st_errors(PyObject* self) { return u64(Read<InferenceStats>(self)->errors); }

// Same keys as the properties, in the same order, and every value is a plain number.
Ref st_to_dict(PyObject* self) {
    Read<InferenceStats> s(self);
    Ref d = new_dict();
    set_item(d.get(), "total_inferences", u64(s->total_inferences));
    set_item(d.get(), "total_batch_inferences", u64(s->total_batch_inferences));
    set_item(d.get(), "avg_latency_us", f64(s->avg_latency_us));
    set_item(d.get(), "p99_latency_us", f64(s->p99_latency_us));
    set_item(d.get(), "hot_reloads", u64(s->hot_reloads));
    set_item(d.get(), "errors", u64(s->errors));
    return d;
}

Ref st_repr(PyObject* self) {
    Read<InferenceStats> s(self);
    // Latencies print with one decimal: an average of 12.34 shows as "avg=12.3us".
    return str("InferenceStats(total=" + std::to_string(s->total_inferences) +
               ", batch=" + std::to_string(s->total_batch_inferences) + ", avg=" + text::fixed(s->avg_latency_us, 1) +
               "us, p99=" + text::fixed(s->p99_latency_us, 1) + "us, hot_reloads=" + std::to_string(s->hot_reloads) +
               ", errors=" + std::to_string(s->errors) + ")");
}

void register_stats(PyObject* m) {
    static PyMethodDef methods[] = {
        method0<&st_to_dict>("to_dict", "综合状态 dict"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&st_total>("total_inferences", "累计推理的观测数"),
        property<&st_batch>("total_batch_inferences", "累计批次数"),
        property<&st_avg>("avg_latency_us", "平均延迟(微秒)"),
        property<&st_p99>("p99_latency_us", "P99 延迟(微秒)"),
        property<&st_reloads>("hot_reloads", "热重载次数"),
        property<&st_errors>("errors", "失败次数"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "InferenceStats",
        .doc = "Python 端推理统计",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kStatsSig, &stats_new>,
        .repr = &unary<&st_repr>,
    };
    add_class(m, make_box_class<InferenceStats>(stats_cell(), spec));
}

}  // namespace

Ref action_object(Action a) { return new_box<Action>(action_cell(), std::move(a)); }

Ref action_list(BatchActions&& b) {
    // b.size() counts actions when present and rows otherwise; when there are neither, the result
    // is an empty list.
    const size_t n = b.size();
    Ref list = new_list((Py_ssize_t)n);
    // Actions that differ in model id or time each become their own object through action_object.
    if (!b.actions.empty()) {
        for (size_t i = 0; i < n; ++i)
            PyList_SET_ITEM(list.get(), (Py_ssize_t)i, action_object(std::move(b.actions[i])).release());
        return list;
    }
    // Each value is built in place in its new instance, with no Action in between. Kept instances are taken first,
    // all at once (nothing in the loop runs Python code, so nothing else takes or gives back an instance meanwhile).
    PyTypeObject* type = action_cell().get();
    // Takes the top `kept` entries off the stack in one step. With 10 kept and n = 4, kept_count
    // drops to 6 and reuse points at entries 6 to 9, which serve i = 0 to 3.
    const size_t kept = keep_actions ? std::min(n, kept_count) : 0;
    kept_count -= kept;
    PyObject* const* reuse = kept_actions + kept_count;
    for (size_t i = 0; i < n; ++i) {
        // Past the kept instances, new ones come from the generic allocator, as action_alloc would
        // give them.
        PyObject* o = i < kept ? PyObject_Init(reuse[i], type) : PyType_GenericAlloc(type, 0);
        if (!o) throw PyErrorSet{};  // the list drops the instances made so far
        const ActionRow& r = b.rows[i];
        // Every instance gets its own row plus the batch's shared model id and time.
        init_box<Action>(o, r.action_type, r.confidence, r.target_position, b.model_id, b.inference_time_us);
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, o);
    }
    return list;
}
Ref stats_object(const InferenceStats& s) { return new_box<InferenceStats>(stats_cell(), s); }

void register_values(PyObject* m) {
    // note_interpreter runs before the Action class is made, so the reuse decision is settled
    // before any Action instance is allocated.
    note_interpreter();
    // Each enumeration is added before the class whose properties return its members:
    // InferenceBackend before ModelConfig, and ActionType before Action.
    Enum<InferenceBackend>::add(m);
    register_device(m);
    register_model_config(m);
    register_observation(m);
    Enum<ActionType>::add(m);
    register_action(m);
    register_batch_config(m);
    register_stats(m);
}

}  // namespace kelvo_inference::python
