// Registration of the `distributed` submodule: DistributedRunner, py_save_checkpoint, py_load_checkpoint,
// py_serialize_metrics and __version__, in this order.
#include "distributed/checkpoint.hpp"
#include "distributed/config.hpp"
#include "python/bind/json_text.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "python/registrations.hpp"

#include <chrono>

namespace kelvo_distributed::python {

using namespace kelvo_bind;

namespace {

// The one ClassCell for DistributedRunner, set up by make_box_class in register_module and reused
// by from_toml_file to box its result as the same class.
ClassCell& runner_cell() {
    static ClassCell c;
    return c;
}

const Signature kNewSig{"DistributedRunner", {"config_dict"}};
const Signature kFromTomlSig{"DistributedRunner.from_toml_file", {"path"}};
const Signature kSaveSig{"py_save_checkpoint", {"iteration", "policy_state", "optimizer_state", "rng_state"}};
const Signature kLoadSig{"py_load_checkpoint", {"json"}};
const Signature kMetricsSig{"py_serialize_metrics", {"step", "reward", "policy_loss", "value_loss", "entropy", "fps"}};

Ref runner_new(PyTypeObject* type, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    // The dict goes through json.dumps and the same JSON reader as the C++ side, so its keys and
    // value types follow the JSON rules.
    Ref text = json_dumps(d.obj);
    if (!PyUnicode_Check(text.get())) raise_type_error("json.dumps did not return a str");
    auto config = DistributedConfig::from_json(utf8(text.get()));
    // Read failures get the "invalid config: " prefix, but validation failures below are raised
    // with their bare message.
    if (auto* err = std::get_if<std::string>(&config)) raise_value_error("invalid config: " + *err);
    DistributedConfig& c = std::get<DistributedConfig>(config);
    if (auto e = c.validate()) raise_value_error(*e);
    return new_box<DistributedConfig>(type, std::move(c));
}

Ref runner_from_toml_file(PyObject*, const Args& a) {
    Str path = arg<Str>(a, 0);
    auto config = DistributedConfig::from_toml_file(std::string(path.text));
    // The error is shown in its debug form, for example Validation("num_workers must be > 0").
    if (auto* err = std::get_if<DistributedError>(&config)) raise_value_error(err->debug());
    return new_box<DistributedConfig>(runner_cell(), std::move(std::get<DistributedConfig>(config)));
}

Ref runner_repr(PyObject* self) {
    Read<DistributedConfig> c(self);
    // For example, DistributedRunner(workers=4, algo=PPO, batch=4000).
    return str("DistributedRunner(workers=" + std::to_string(c->cluster.num_workers) + ", algo=" +
               c->algorithm.algorithm + ", batch=" + std::to_string(c->resources.train_batch_size) + ")");
}

// bytes, bytearray, or any non-str sequence of ints 0..255.
std::vector<uint8_t> byte_string(const Args& a, size_t i) {
    // bytes and bytearray are copied as they are. Any other object is converted to a vector of
    // uint32 values, so a str or a non-int element fails that conversion.
    PyObject* o = a[i];
    try {
        if (PyBytes_Check(o)) {
            const auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
            return {p, p + PyBytes_GET_SIZE(o)};
        }
        if (PyByteArray_Check(o)) {
            const auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
            return {p, p + PyByteArray_GET_SIZE(o)};
        }
        std::vector<uint8_t> out;
        for (uint32_t v : from_py<std::vector<uint32_t>>(o)) {
            if (v > 255) raise_out_of_range();
            out.push_back(uint8_t(v));
        }
        return out;
    } catch (const PyErrorSet&) {
        // Any Python error raised while converting is reissued as an error about the parameter
        // named a.name(i), such as policy_state.
        rethrow_as_argument_error(a.name(i));
    }
}

uint64_t now_ms() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Clock readings before the epoch become 0, and nanoseconds are cut down to whole
    // milliseconds.
    return ns < 0 ? 0 : uint64_t(ns) / 1000000;
}

Ref save_checkpoint(PyObject*, const Args& a) {
    // metrics_history stays empty here, so a later load of this text can take the fast reading
    // path.
    TrainingCheckpoint c;
    c.iteration = arg<uint64_t>(a, 0);
    c.policy_state = byte_string(a, 1);
    c.optimizer_state = byte_string(a, 2);
    c.rng_state = byte_string(a, 3);
    // The timestamp is taken at save time from the system clock, not passed by the caller.
    c.timestamp_ms = now_ms();
    return str(c.to_json());
}

Ref load_checkpoint(PyObject*, const Args& a) {
    Str text = arg<Str>(a, 0);
    auto c = TrainingCheckpoint::from_json(text.text);
    if (auto* err = std::get_if<std::string>(&c)) raise_value_error(*err);
    const TrainingCheckpoint& cp = std::get<TrainingCheckpoint>(c);
    Ref iteration = u64(cp.iteration);
    Ref policy = check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(cp.policy_state.data()),
                                                 (Py_ssize_t)cp.policy_state.size()));
    // Only the iteration and the policy state come back, as an (int, bytes) tuple.
    return check(PyTuple_Pack(2, iteration.get(), policy.get()));
}

Ref serialize_metrics(PyObject*, const Args& a) {
    // episode_len_mean is never set here, so it is written as 0.
    StepMetrics m;
    m.step = arg<uint64_t>(a, 0);
    m.episode_reward_mean = arg<double>(a, 1);
    m.policy_loss = arg<double>(a, 2);
    m.value_loss = arg<double>(a, 3);
    m.entropy = arg<double>(a, 4);
    m.fps = arg<double>(a, 5);
    return str(m.to_json());
}

}  // namespace

void register_module(PyObject* m) {
    static PyMethodDef runner_methods[] = {
        static_method<kFromTomlSig, &runner_from_toml_file>("from_toml_file", "从 TOML 文件加载"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec runner_spec{
        .name = "DistributedRunner",
        .doc = "分布式训练运行器",
        .methods = runner_methods,
        .tp_new = &constructor<kNewSig, &runner_new>,
        .repr = &unary<&runner_repr>,
    };
    add_class(m, make_box_class<DistributedConfig>(runner_cell(), runner_spec));

    static PyMethodDef fns[] = {
        method<kSaveSig, &save_checkpoint>(
            "py_save_checkpoint",
            "py_save_checkpoint(iteration, policy_state, optimizer_state, rng_state)\n--\n\n便捷函数：序列化 TrainingCheckpoint"),
        method<kLoadSig, &load_checkpoint>("py_load_checkpoint",
                                           "py_load_checkpoint(json)\n--\n\n便捷函数：反序列化 TrainingCheckpoint"),
        method<kMetricsSig, &serialize_metrics>(
            "py_serialize_metrics",
            "py_serialize_metrics(step, reward, policy_loss, value_loss, entropy, fps)\n--\n\n便捷函数：序列化 StepMetrics"),
    };
    // The array has no sentinel entry, since each definition is registered on its own through a
    // range loop. FunctionSelf::none means the functions get no module object as self.
    for (PyMethodDef& def : fns) add_function(m, &def, FunctionSelf::none);
    Ref version = str("0.11.0");
    // The version text is set here directly in the module's __version__ attribute.
    add_attr(m, "__version__", version.get());
}

}  // namespace kelvo_distributed::python
