// Registration of the `tracker` submodule: MemoryTracker, LocalTracker, py_memory_tracker_run_id, then
// `__version__`. Tracker errors reach Python as RuntimeError with their debug form.
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "python/registrations.hpp"

#include "core/text/float_text.hpp"
#include "tracker/backends/local.hpp"
#include "tracker/backends/memory.hpp"
#include "python/bind/callback.hpp"

#include <memory>

namespace kelvo_tracker::python {

using namespace kelvo_bind;

namespace {

// Each class cell is a function-local static built on first use; registration fills the memory
// cell, and run_id_fn's instance check reads it.
ClassCell& memory_cell() {
    static ClassCell c;
    return c;
}
ClassCell& local_cell() {
    static ClassCell c;
    return c;
}

// The LocalTracker constructor is private and create hands out a unique_ptr, so the box stores
// that pointer.
struct PyLocal {
    std::unique_ptr<LocalTracker> tracker;
};

// An empty status returns quietly; an error raises and does not return.
void check_tracker(const TrackerStatus& s) {
    if (s) raise_runtime_error(s->debug());
}

// bool, then a 64-bit integer, then anything with a float conversion, then str; nothing else.
ParamValue param_from_py(PyObject* o) {
    // bool is tested first because Python's bool is a subclass of int, so True would otherwise be
    // logged as the integer 1.
    if (PyBool_Check(o)) return ParamValue{o == Py_True};
    if (auto v = index_as_i64(o)) return ParamValue{*v};
    {
        double v = float_value(o);
        // A -1.0 with a pending Python error marks a failed conversion, by CPython's convention.
        // The error is cleared so the str check can still run; a str that fails here reaches that
        // branch.
        if (!(v == -1.0 && PyErr_Occurred())) return ParamValue{v};
        kelvo_bind::clear_failure();
    }
    if (PyUnicode_Check(o)) return ParamValue{std::string(utf8(o))};
    raise_type_error("unsupported param value type (must be bool, int, float, or str)");
}

// Only lowercase names are accepted. "completed" maps to Finished, which status.json writes as
// "FINISHED", and any other text, such as "COMPLETED", raises.
RunStatus status_from_text(std::string_view s) {
    if (s == "running") return RunStatus::Running;
    if (s == "completed") return RunStatus::Finished;
    if (s == "failed") return RunStatus::Failed;
    if (s == "killed") return RunStatus::Killed;
    raise_value_error("invalid status");
}

// ---- MemoryTracker ----

const Signature kMemNewSig{"MemoryTracker", {}};
const Signature kMemParamSig{"MemoryTracker.log_param", {"key", "value"}};
const Signature kMemMetricSig{"MemoryTracker.log_metric", {"key", "value", "step"}};
const Signature kMemTagSig{"MemoryTracker.set_tag", {"key", "value"}};
const Signature kMemFinishSig{"MemoryTracker.finish", {"status"}};

Ref mem_new(PyTypeObject* type, const Args&) { return new_box<MemoryTracker>(type); }

Ref mem_log_param(PyObject* self, const Args& a) {
    std::string key = arg<std::string>(a, 0);
    ParamValue v = param_from_py(a[1]);
    // The value is converted before the tracker is reached, so an unsupported type raises without
    // touching the run.
    check_tracker(Write<MemoryTracker>(self)->log_param(key, std::move(v)));
    return none();
}

Ref mem_log_metric(PyObject* self, const Args& a) {
    std::string key = arg<std::string>(a, 0);
    double value = arg<double>(a, 1);
    uint64_t step = arg<uint64_t>(a, 2);
    check_tracker(Write<MemoryTracker>(self)->log_metric(key, value, step));
    return none();
}

Ref mem_set_tag(PyObject* self, const Args& a) {
    std::string key = arg<std::string>(a, 0);
    std::string value = arg<std::string>(a, 1);
    check_tracker(Write<MemoryTracker>(self)->set_tag(key, value));
    return none();
}

Ref mem_finish(PyObject* self, const Args& a) {
    Str s = arg<Str>(a, 0);
    // The status text is checked before finish runs, so an invalid name leaves the run's status
    // unchanged.
    RunStatus status = status_from_text(s.text);
    check_tracker(Write<MemoryTracker>(self)->finish(status));
    return none();
}

// "{key}/{step}" -> value for every Scalar entry; a repeated key and step keeps its first position, last value.
Ref mem_get_metrics(PyObject* self) {
    std::vector<MetricEntry> entries = Read<MemoryTracker>(self)->get_metrics();
    Ref d = new_dict();
    for (const MetricEntry& e : entries) {
        // Index 0 is the Scalar form and other forms are left out; a metric "loss" at step 3 gets
        // the key "loss/3".
        if (e.value.v.index() != 0) continue;
        Ref k = str(e.key + "/" + std::to_string(e.step));
        Ref v = f64(std::get<0>(e.value.v));
        check_status(PyDict_SetItem(d.get(), k.get(), v.get()));
    }
    return d;
}

Ref mem_repr(PyObject* self) {
    return str("MemoryTracker(run_id=" + kelvo_core::text::debug_quoted(Read<MemoryTracker>(self)->run_id()) + ")");
}

// ---- LocalTracker ----

const Signature kLocalNewSig{"LocalTracker", {"base_dir"}};
const Signature kLocalParamSig{"LocalTracker.log_param", {"key", "value"}};
const Signature kLocalMetricSig{"LocalTracker.log_metric", {"key", "value", "step"}};
const Signature kLocalFinishSig{"LocalTracker.finish", {"status"}};

Ref local_new(PyTypeObject* type, const Args& a) {
    std::string base = arg<std::string>(a, 0);
    // A failed create raises here, so no box is ever built around a null tracker.
    auto [tracker, err] = LocalTracker::create(std::move(base));
    check_tracker(err);
    return new_box<PyLocal>(type, PyLocal{std::move(tracker)});
}

Ref local_log_param(PyObject* self, const Args& a) {
    std::string key = arg<std::string>(a, 0);
    ParamValue v = param_from_py(a[1]);
    // The call goes through the box's pointer, and LocalTracker takes its own lock for each
    // operation.
    check_tracker(Read<PyLocal>(self)->tracker->log_param(key, std::move(v)));
    return none();
}

Ref local_log_metric(PyObject* self, const Args& a) {
    std::string key = arg<std::string>(a, 0);
    double value = arg<double>(a, 1);
    uint64_t step = arg<uint64_t>(a, 2);
    check_tracker(Read<PyLocal>(self)->tracker->log_metric(key, value, step));
    return none();
}

Ref local_flush(PyObject* self) {
    // Metrics that could not be written stay pending inside the tracker, and the error is raised.
    check_tracker(Read<PyLocal>(self)->tracker->flush());
    return none();
}

Ref local_finish(PyObject* self, const Args& a) {
    Str s = arg<Str>(a, 0);
    RunStatus status = status_from_text(s.text);
    // finish flushes first and writes status.json only when that flush succeeds.
    check_tracker(Read<PyLocal>(self)->tracker->finish(status));
    return none();
}

Ref local_repr(PyObject* self) {
    return str("LocalTracker(run_id=" + kelvo_core::text::debug_quoted(Read<PyLocal>(self)->tracker->run_id()) + ")");
}

// ---- Functions ----

const Signature kRunIdSig{"py_memory_tracker_run_id", {"tracker"}};

PyObject* run_id_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Arguments are bound by kRunIdSig, so the tracker may be passed by position or as tracker=.
    return guard([&] {
        Args a(kRunIdSig, args, nargs, kwnames);
        // The box is read as a MemoryTracker only after this check against the registered class;
        // anything else raises TypeError.
        if (!is_instance(a[0], memory_cell()))
            raise_type_error("argument 'tracker': " + not_instance_reason(a[0], "MemoryTracker"));
        // release passes the new string's reference out as the raw PyObject* this entry returns.
        return str(Read<MemoryTracker>(a[0])->run_id()).release();
    });
}

}  // namespace

void register_module(PyObject* m) {
    // The tables are static because CPython keeps pointers into method tables after registration;
    // the all-null entry ends each table.
    static PyMethodDef mem_methods[] = {
        method<kMemParamSig, &mem_log_param>("log_param", ""),
        method<kMemMetricSig, &mem_log_metric>("log_metric", ""),
        method<kMemTagSig, &mem_set_tag>("set_tag", ""),
        method<kMemFinishSig, &mem_finish>("finish", ""),
        method0<&mem_get_metrics>("get_metrics", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec mem_spec{
        .name = "MemoryTracker",
        .doc = "Tracker Python 接口",
        .methods = mem_methods,
        .tp_new = &constructor<kMemNewSig, &mem_new>,
        .repr = &unary<&mem_repr>,
    };
    add_class(m, make_box_class<MemoryTracker>(memory_cell(), mem_spec));

    static PyMethodDef local_methods[] = {
        method<kLocalParamSig, &local_log_param>("log_param", ""),
        method<kLocalMetricSig, &local_log_metric>("log_metric", ""),
        method0<&local_flush>("flush", ""),
        method<kLocalFinishSig, &local_finish>("finish", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec local_spec{
        .name = "LocalTracker",
        .doc = "LocalTracker Python 接口",
        .methods = local_methods,
        .tp_new = &constructor<kLocalNewSig, &local_new>,
        .repr = &unary<&local_repr>,
    };
    add_class(m, make_box_class<PyLocal>(local_cell(), local_spec));

    static PyMethodDef fn_def = {
        "py_memory_tracker_run_id",
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&run_id_fn)),
        METH_FASTCALL | METH_KEYWORDS,
        "py_memory_tracker_run_id(tracker)\n--\n\n便捷函数：获取运行 ID",
    };
    add_function(m, &fn_def, FunctionSelf::none);

    Ref version = str("0.11.0");
    add_attr(m, "__version__", version.get());
}

}  // namespace kelvo_tracker::python
