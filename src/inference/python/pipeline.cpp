// Python classes BatchInferencePipeline and ModelHotReloader. Both share the engine of an InferenceEngine through a
// copy of its engine handle, so a load or reload applies to all three at once.
#include "inference/batch_buffer.hpp"
#include "inference/hot_reload.hpp"
#include "inference/python/common.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/module.hpp"

#include <mutex>
#include <shared_mutex>

namespace kelvo_inference::python {

using namespace kelvo_bind;

namespace {

// ---- BatchInferencePipeline ----

struct BufferCell {
    // The buffer is bounded by the batch size given here. Its mutex guards every push, take and
    // size read, in submit, collect and pending_of.
    explicit BufferCell(uint64_t batch_size) : buffer(batch_size) {}
    std::mutex lock;
    BatchBuffer buffer;
};

// The counters have their own mutex. Only collect writes them, after a batch succeeds, and stats
// copies them out under the same mutex.
struct StatsCell {
    std::mutex lock;
    InferenceStats stats;
};

// Three locks, never two at once: the buffer, the engine, the counters.
struct PyPipeline {
    // A copy of the InferenceEngine's handle, so this pipeline and the engine share one engine and
    // one lock. Collect takes that lock shared, as infer_batch does, and a load on the engine
    // waits until a running batch ends.
    SharedEngine engine;
    std::shared_ptr<BufferCell> buffer;
    std::shared_ptr<StatsCell> stats;
    // Both values are copied from BatchConfig at construction and only reported by the properties.
    // Collect never waits on the timeout.
    uint64_t batch_size;
    uint64_t collect_timeout_us;
};

// Created on first use and kept for the process's life. Registration fills it, and the type checks
// elsewhere compare against it.
ClassCell& pipeline_cell() {
    static ClassCell c;
    return c;
}

static const Signature kPipelineSig{"BatchInferencePipeline", {"batch_config", "engine"}};
static const Signature kSubmitSig{"BatchInferencePipeline.submit", {"observation"}};

// The buffer's bound is max_batch_size. With a bound of 4, five submits before a collect leave the
// last four observations.
Ref pipeline_new(PyTypeObject* type, const Args& a) {
    PyObject* config_obj = instance_arg(a, 0, batch_config_cell(), "BatchConfig");
    PyObject* engine_obj = instance_arg(a, 1, engine_cell(), "InferenceEngine");
    Read<BatchConfig> config(config_obj);
    Read<PyEngine> engine(engine_obj);
    return new_box<PyPipeline>(type, PyPipeline{engine->engine, std::make_shared<BufferCell>(config->max_batch_size),
                                                std::make_shared<StatsCell>(), config->max_batch_size,
                                                config->collect_timeout_us});
}

Ref pipeline_submit(PyObject* self, const Args& a) {
    // The observation is copied out of its Python object before the buffer lock is taken, so the
    // lock covers only the push.
    Observation obs = *Read<Observation>(instance_arg(a, 0, observation_cell(), "Observation"));
    Read<PyPipeline> p(self);
    std::lock_guard<std::mutex> g(p->buffer->lock);
    p->buffer->buffer.push(std::move(obs));  // beyond the bound the oldest is dropped, silently
    return none();
}

Ref pipeline_collect(PyObject* self) {
    Read<PyPipeline> p(self);
    // The replacement storage is built before the lock and moved in by take_all, so the lock is
    // held only for the exchange.
    std::vector<Observation> fresh = p->buffer->buffer.fresh_storage();
    BatchBuffer::Taken taken = [&] {
        std::lock_guard<std::mutex> g(p->buffer->lock);
        return p->buffer->buffer.take_all(std::move(fresh));
    }();
    // An empty buffer returns an empty list without taking the engine lock or touching the
    // counters.
    if (taken.size() == 0) return new_list(0);
    std::vector<const Observation*> batch;
    batch.reserve(taken.size());
    // The batch starts at taken.first, not at zero. With first=2 and five items, three pointers
    // are built. They point into taken.items, which lives until this function returns, so they
    // stay valid through infer_rows.
    for (size_t i = taken.first; i < taken.items.size(); ++i) batch.push_back(&taken.items[i]);
    Result<BatchActions> r = [&] {
        std::shared_lock<std::shared_mutex> g(p->engine->lock);
        return p->engine->engine->infer_rows(batch);
    }();
    if (!r) raise_inference(r.error());  // the taken observations are lost; no counter changes
    {
        std::lock_guard<std::mutex> g(p->stats->lock);
        // After a batch of 3 and then a batch of 5, total_inferences is 8 and
        // total_batch_inferences is 2.
        p->stats->stats.total_inferences += r->size();
        p->stats->stats.total_batch_inferences += 1;
    }
    return action_list(std::move(*r));
}

// Shared by pending() and repr, so both read the size under the buffer lock.
size_t pending_of(const PyPipeline& p) {
    std::lock_guard<std::mutex> g(p.buffer->lock);
    return p.buffer->buffer.size();
}

Ref pipeline_pending(PyObject* self) { return u64(pending_of(*Read<PyPipeline>(self))); }

// The counters are copied under the lock and the Python object is built after it is released, so
// no Python code runs while the lock is held.
Ref pipeline_stats(PyObject* self) {
    Read<PyPipeline> p(self);
    InferenceStats copy;
    {
        std::lock_guard<std::mutex> g(p->stats->lock);
        copy = p->stats->stats;
    }
    return stats_object(copy);
}

Ref pipeline_batch_size(PyObject* self) { return u64(Read<PyPipeline>(self)->batch_size); }
Ref pipeline_timeout(PyObject* self) { return u64(Read<PyPipeline>(self)->collect_timeout_us); }
Ref pipeline_repr(PyObject* self) {
    Read<PyPipeline> p(self);
    return str("BatchInferencePipeline(batch_size=" + std::to_string(p->batch_size) +
               ", pending=" + std::to_string(pending_of(*p)) + ")");
}

// The arrays are static because the created type keeps pointers to them for as long as it exists.
void register_batch_pipeline(PyObject* m) {
    static PyMethodDef methods[] = {
        method<kSubmitSig, &pipeline_submit>("submit", "提交一个观测到缓冲区"),
        method0<&pipeline_collect>("collect", "对缓冲区中的全部观测做一次批推理,返回 Action 列表"),
        method0<&pipeline_pending>("pending", "缓冲区中待推理的观测数"),
        method0<&pipeline_stats>("stats", "推理统计快照"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&pipeline_batch_size>("batch_size", "批大小(max_batch_size)"),
        property<&pipeline_timeout>("collect_timeout_us", "收集超时(微秒)"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "BatchInferencePipeline",
        .doc = "批推理流水线:排队观测,collect 时一次推理",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kPipelineSig, &pipeline_new>,
        .repr = &unary<&pipeline_repr>,
    };
    add_class(m, make_box_class<PyPipeline>(pipeline_cell(), spec));
}

// ---- ModelHotReloader ----

// The callback slot: empty, or holding any object (None included).
struct CallbackSlot {
    std::mutex lock;
    // Kept apart from callback so that a subscription of None still counts as set. An empty Ref
    // with set false means no subscription.
    bool set = false;
    Ref callback;
};

struct PyReloader {
    // Built with the engine's handle, so a reload replaces the session seen by the InferenceEngine
    // and by every pipeline made from it.
    std::unique_ptr<ModelHotReloader> inner;
    std::string model_path;
    // Held through a shared_ptr, and its mutex guards set and callback together.
    std::shared_ptr<CallbackSlot> callback;
};

ClassCell& reloader_cell() {
    static ClassCell c;
    return c;
}

static const Signature kReloaderSig{"ModelHotReloader", {"engine"}};
static const Signature kSubscribeSig{"ModelHotReloader.subscribe", {"callback"}};

// The config carries only the path and thread count given when the engine was constructed. Every
// other field keeps its default, and a path passed later to load is not used by reload.
Ref reloader_new(PyTypeObject* type, const Args& a) {
    PyObject* engine_obj = instance_arg(a, 0, engine_cell(), "InferenceEngine");
    Read<PyEngine> engine(engine_obj);
    ModelConfig config;
    config.path = engine->config_path;
    config.num_threads = engine->num_threads;
    return new_box<PyReloader>(
        type, PyReloader{std::make_unique<ModelHotReloader>(std::move(config), engine->engine), engine->config_path,
                         std::make_shared<CallbackSlot>()});
}

// One line on sys.stderr for the pending exception, which is then discarded: the type's qualified name and str()
// of the exception. Failures while writing are ignored.
void report_callback_failure() {
    PyObject *type, *value, *tb;
    // Takes the pending exception out of the interpreter. Normalising it then turns a raw value
    // into an exception instance whose type and str() can be read.
    PyErr_Fetch(&type, &value, &tb);
    watched([&] { PyErr_NormalizeException(&type, &value, &tb); });
    Ref t = Ref::steal(type), v = Ref::steal(value), trace = Ref::steal(tb);
    // With no exception pending, nothing is written.
    if (!v) return;
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(v.get())));
    if (!name) {
        kelvo_bind::drop_error();
        name = Ref::steal(PyUnicode_FromString("<unknown>"));
        if (!name) return kelvo_bind::drop_error();
    }
    Ref text = Ref::steal(watched([&v] { return PyObject_Str(v.get()); }));
    Ref line;
    if (text && PyUnicode_Check(text.get())) {
        line = Ref::steal(PyUnicode_FromFormat("ModelHotReloader callback error: %U: %U\n", name.get(), text.get()));
    } else {
        kelvo_bind::drop_error();
        line = Ref::steal(
            PyUnicode_FromFormat("ModelHotReloader callback error: %U: <exception str() failed>\n", name.get()));
    }
    if (!line) return kelvo_bind::drop_error();
    // A strong reference is held while write runs, since write is Python code that may replace
    // sys.stderr.
    PyObject* err = PySys_GetObject("stderr");  // borrowed
    if (!err || err == Py_None) return;
    Ref held = Ref::borrow(err);
    PyObject* args[] = {line.get()};
    if (!call_method(held.get(), "write", args, 1, OnFailure::Raise)) kelvo_bind::drop_error();
}

Ref reloader_reload(PyObject* self) {
    // The runtime search runs before reload, so a first reload can use the runtime library found
    // on the Python side.
    locate_installed_runtime();
    Read<PyReloader> r(self);
    Result<uint64_t> version = r->inner->reload();
    // A failed reload raises here, before the slot is read, so the callback runs only after a
    // success.
    if (!version) raise_inference(version.error());
    // The callback is called after its slot is unlocked, through a reference of its own: it may subscribe,
    // unsubscribe, ask, show or reload this same reloader.
    Ref callback;
    bool set = false;
    {
        std::lock_guard<std::mutex> g(r->callback->lock);
        set = r->callback->set;
        if (set) callback = r->callback->callback;
    }
    Ref result = u64(*version);
    if (set) {
        Ref path = str(r->model_path);
        // The callback receives the model path and the new version, for example ("model.onnx", 3).
        PyObject* args[2] = {path.get(), result.get()};
        Ref out = call(callback.get(), args, 2, OnFailure::Raise);
        // The reload is complete: an interruption raised by the callback reaches the caller in place of the version.
        if (!out && error_is_interruption()) throw PyErrorSet{};
        // Any other exception is written as one line to stderr and dropped, and the caller still
        // gets the version.
        if (!out) report_callback_failure();
    }
    return result;
}

Ref reloader_version(PyObject* self) { return u64(Read<PyReloader>(self)->inner->version()); }

Ref reloader_subscribe(PyObject* self, const Args& a) {
    Ref incoming = Ref::borrow(a[0]);
    Read<PyReloader> r(self);
    Ref previous;  // released after the slot is unlocked: its finaliser may use this reloader
    {
        std::lock_guard<std::mutex> g(r->callback->lock);
        // The old callback moves into previous, which is destroyed at return, after the
        // lock_guard's block has ended.
        previous = std::move(r->callback->callback);
        r->callback->callback = std::move(incoming);
        r->callback->set = true;
    }
    return none();
}

Ref reloader_unsubscribe(PyObject* self) {
    Read<PyReloader> r(self);
    Ref previous;
    {
        std::lock_guard<std::mutex> g(r->callback->lock);
        // Same order as subscribe: the old callback is released only after the slot is unlocked.
        previous = std::move(r->callback->callback);
        r->callback->set = false;
    }
    return none();
}

// The callback may refer back to the reloader. Traversal reads the slot without its lock: the slot is written only
// by calls holding the interpreter lock, which the collector holds too.
int reloader_traverse(const PyReloader& r, visitproc visit, void* arg) {
    // Py_VISIT skips a null pointer, so an empty slot needs no check.
    Py_VISIT(r.callback->callback.get());
    return 0;
}
void reloader_clear(PyReloader& r) {
    Ref previous;  // released after the slot is unlocked
    // previous is declared before the guard, so it is destroyed after it. The lock is released
    // before the old callback's reference is dropped.
    std::lock_guard<std::mutex> g(r.callback->lock);
    previous = std::move(r.callback->callback);
    r.callback->set = false;
}

bool has_callback(const PyReloader& r) {
    std::lock_guard<std::mutex> g(r.callback->lock);
    // Reports the flag, which is true even when the stored callback is None.
    return r.callback->set;
}

Ref reloader_has_callback(PyObject* self) { return boolean(has_callback(*Read<PyReloader>(self))); }
Ref reloader_model_path(PyObject* self) { return str(Read<PyReloader>(self)->model_path); }
Ref reloader_repr(PyObject* self) {
    Read<PyReloader> r(self);
    // has_callback takes the slot lock here. This is safe because the reloader is only read
    // through r, and no slot lock is held by repr itself.
    return str("ModelHotReloader(path=" + kelvo_core::text::debug_quoted(r->model_path) +
               ", version=" + std::to_string(r->inner->version()) +
               ", callback=" + (has_callback(*r) ? "set" : "none") + ")");
}

void register_reloader(PyObject* m) {
    static PyMethodDef methods[] = {
        method0<&reloader_reload>("reload", "从配置的模型文件重建会话并替换,返回新版本号"),
        method0<&reloader_version>("version", "当前版本号(从未重载为 0)"),
        method<kSubscribeSig, &reloader_subscribe>("subscribe",
                                                   "设置重载成功后的回调 callback(model_path, version)"),
        method0<&reloader_unsubscribe>("unsubscribe", "清除回调"),
        method0<&reloader_has_callback>("has_callback", "是否设置了回调"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&reloader_model_path>("model_path", "重载读取的模型文件"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "ModelHotReloader",
        .doc = "模型热重载器:在不重建引擎的情况下替换会话",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kReloaderSig, &reloader_new>,
        .repr = &unary<&reloader_repr>,
    };
    // A collected class with traverse and clear, since a stored callback can hold a reference back
    // to this reloader and form a cycle.
    add_class(m, make_gc_box_class<PyReloader, &reloader_traverse, &reloader_clear>(reloader_cell(), spec));
}

}  // namespace

// The pipeline class is registered before the reloader class.
void register_pipeline(PyObject* m) {
    register_batch_pipeline(m);
    register_reloader(m);
}

}  // namespace kelvo_inference::python
