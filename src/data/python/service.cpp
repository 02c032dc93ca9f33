// Python classes DataService, CacheStats and CacheControl of the data submodule. Each DataService object owns its
// own single-threaded runtime and blocks on it for every load and stream, so Python never sees an awaitable.
#include "core/text/float_text.hpp"
#include "data/cache/control.hpp"
#include "data/python/common.hpp"
#include "data/service.hpp"
#include "data/sources/mock.hpp"
#include "python/bind/module.hpp"

namespace kelvo_data::python {

using namespace kelvo_bind;
using kelvo_data::cache::CacheControl;
using kelvo_data::service::DataService;

namespace {

// Function-local static cells for the three classes registered at the bottom of this file.
ClassCell& service_cell() {
    static ClassCell c;
    return c;
}
ClassCell& stats_cell() {
    static ClassCell c;
    return c;
}
ClassCell& control_cell() {
    static ClassCell c;
    return c;
}

// Boxed state of one Python DataService: the service value and the runtime that every blocking
// call in this file runs on.
struct PyDataService {
    DataService service;
    std::shared_ptr<rt::Runtime> runtime;
};

// ---- DataService ----

Ref make_service(PyTypeObject* type) {
    // Runtime construction may throw a std::exception, which is turned into a Python RuntimeError
    // naming the cause.
    std::shared_ptr<rt::Runtime> runtime;
    try {
        runtime = std::make_shared<rt::Runtime>();
    } catch (const std::exception& e) {
        raise_runtime_error(std::string("failed to build the data service runtime: ") + e.what());
    }
    return new_box<PyDataService>(type, PyDataService{DataService(), std::move(runtime)});
}

const Signature kNewSig{"DataService", {}};
Ref service_new(PyTypeObject* type, const Args&) { return make_service(type); }
// The static new always builds the class held in service_cell, so calling new on a subclass still
// yields a base DataService.
Ref service_static_new(PyObject*) { return make_service(service_cell().get()); }

const Signature kRegisterSig{"DataService.register_source", {"source"}};
const Signature kCapacitySig{"DataService.with_cache_capacity", {"capacity"}};
const Signature kLoadSig{"DataService.load", {"req"}};
const Signature kStreamSig{"DataService.stream", {"source_name", "req"}};

// Holds the Write guard for the whole registration. Only MockSource is accepted, and the service
// gets a copy, so later changes to the Python source object do not reach it. Returns self so calls
// can be chained.
Ref service_register_source(PyObject* self, const Args& a) {
    Write<PyDataService> s(self);
    if (!is_instance(a[0], mock_cell())) raise_type_error("register_source: only MockSource supported in Stage 1");
    auto copy = std::make_unique<kelvo_data::sources::MockSource>(*Read<kelvo_data::sources::MockSource>(a[0]));
    // register_source returns an optional refusal text; when it is present, the refusal becomes
    // RuntimeError.
    if (auto refused = s->service.register_source(std::move(copy))) raise_runtime_error(*refused);
    return Ref::borrow(self);
}

Ref service_with_cache_capacity(PyObject* self, const Args& a) {
    Write<PyDataService> s(self);
    uint64_t capacity = arg<uint64_t>(a, 0);
    // Zero is refused here, before the service is touched.
    if (capacity == 0) raise_value_error("capacity must be > 0");
    if (auto refused = s->service.with_cache_capacity(capacity)) raise_runtime_error(*refused);
    return Ref::borrow(self);
}

// The Read guard on self stays held across block_on, which runs the load to completion on this
// object's own runtime. A failed load is raised through raise_error as DataError.
Ref service_load(PyObject* self, const Args& a) {
    Read<PyDataService> s(self);
    DataRequest request = request_arg(a, 0);
    DataService service = s->service;  // one more holder of the state while the load runs
    Result<Dataset> r = s->runtime->block_on(service.load(std::move(request)));
    if (!r) raise_error(std::move(r).error());
    return dataset_object(std::move(r).value());
}

// Drains the stream to its end on the runtime; an error item drops the batches kept so far.
rt::Task<Result<std::vector<RecordBatch>>> drain(StreamPtr stream) {
    std::vector<RecordBatch> batches;
    while (true) {
        std::optional<Result<RecordBatch>> item = co_await stream->next();
        if (!item) break;
        if (!*item) co_return std::move(*item).error();
        batches.push_back(std::move(*item).value());
    }
    co_return batches;
}

// Two blocking steps on the same runtime: opening the stream, then draining it fully. Each step's
// DataError is raised as it comes.
Ref service_stream(PyObject* self, const Args& a) {
    Read<PyDataService> s(self);
    std::string source_name = arg<std::string>(a, 0);
    DataRequest request = request_arg(a, 1);
    DataService service = s->service;
    Result<StreamPtr> stream = s->runtime->block_on(service.stream(std::move(source_name), std::move(request)));
    if (!stream) raise_error(std::move(stream).error());
    Result<std::vector<RecordBatch>> batches = s->runtime->block_on(drain(std::move(stream).value()));
    if (!batches) raise_error(std::move(batches).error());
    const std::vector<RecordBatch>& list = batches.value();
    Ref out = new_list((Py_ssize_t)list.size());
    // An empty stream returns an empty list without ever importing pyarrow.
    if (list.empty()) return out;
    Ref record_batch = pyarrow_record_batch();
    for (size_t i = 0; i < list.size(); ++i)
        PyList_SET_ITEM(out.get(), (Py_ssize_t)i, batch_to_pyarrow(record_batch.get(), list[i]).release());
    return out;
}

// cache_stats returns a CacheStats value, boxed as a snapshot that later cache activity does not
// change.
Ref service_cache_stats(PyObject* self) { return new_box<CacheStats>(stats_cell(), Read<PyDataService>(self)->service.cache_stats()); }
// Boxes the service's CacheControl; its class doc states it shares the cache with the service it
// came from.
Ref service_cache_control(PyObject* self) {
    return new_box<CacheControl>(control_cell(), Read<PyDataService>(self)->service.cache_control());
}

Ref service_repr(PyObject* self) {
    CacheStats st = Read<PyDataService>(self)->service.cache_stats();
    return str("DataService(l1=" + std::to_string(st.len) + "/" + std::to_string(st.capacity) +
               ", hits=" + std::to_string(st.hits) + ", misses=" + std::to_string(st.misses) + ", sources=N/A)");
}

// ---- CacheStats ----

double hit_rate(const CacheStats& s) {
    uint64_t total = s.hits + s.misses;
    return total == 0 ? 0.0 : (double)s.hits / (double)total;
}

Ref stats_hits(PyObject* self) { return u64(Read<CacheStats>(self)->hits); }
Ref stats_l2_hits(PyObject* self) { return u64(Read<CacheStats>(self)->l2_hits); }
Ref stats_misses(PyObject* self) { return u64(Read<CacheStats>(self)->misses); }
Ref stats_len(PyObject* self) { return u64(Read<CacheStats>(self)->len); }
Ref stats_capacity(PyObject* self) { return u64(Read<CacheStats>(self)->capacity); }
Ref stats_l2_size(PyObject* self) { return u64(Read<CacheStats>(self)->l2_size); }
Ref stats_l2_capacity(PyObject* self) { return u64(Read<CacheStats>(self)->l2_capacity); }
Ref stats_hit_rate(PyObject* self) { return f64(hit_rate(*Read<CacheStats>(self))); }

// hit_rate is printed with three decimals, so 0.75 shows as 0.750.
Ref stats_repr(PyObject* self) {
    Read<CacheStats> s(self);
    auto n = [](uint64_t v) { return std::to_string(v); };
    return str("CacheStats(hits=" + n(s->hits) + ", l2_hits=" + n(s->l2_hits) + ", misses=" + n(s->misses) +
               ", l1=" + n(s->len) + "/" + n(s->capacity) + ", l2=" + n(s->l2_size) + "/" + n(s->l2_capacity) +
               ", hit_rate=" + kelvo_core::text::fixed(hit_rate(*s), 3) + ")");
}

// ---- CacheControl ----

const Signature kResizeSig{"CacheControl.resize_l1", {"new_capacity"}};

Ref control_clear_l1(PyObject* self) {
    Read<CacheControl>(self)->clear_l1();
    return none();
}

// Zero is refused before resize_l1 is called, matching with_cache_capacity.
Ref control_resize_l1(PyObject* self, const Args& a) {
    uint64_t capacity = arg<uint64_t>(a, 0);
    if (capacity == 0) raise_value_error("new_capacity must be > 0");
    Read<CacheControl>(self)->resize_l1(capacity);
    return none();
}

Ref control_repr(PyObject*) { return str("CacheControl(l1=shared, l2=shared)"); }

}  // namespace

// Registers DataService, CacheStats and CacheControl in that order, each from static tables whose
// addresses the created types keep.
void register_service(PyObject* m) {
    static PyMethodDef service_methods[] = {
        static_method0<&service_static_new>("new",
                                            "静态工厂(等价于 `DataService()` 构造函数)。\n\n"
                                            "提供类方法形式,便于链式 builder 调用:"
                                            "`DataService.new().register_source(...).with_cache_capacity(...)`。"),
        method<kRegisterSig, &service_register_source>(
            "register_source",
            "注册数据源(builder 风格,链式返回 self)。\n\n"
            "当前阶段只接受 MockSource;注册的是它的副本。示例:\n\n"
            "    svc = DataService.new().register_source(\n"
            "        MockSource.with_tick_series(\"m\", 100, 1_000_000, lambda i: 100.0 + i)\n"
            "    ).with_cache_capacity(64)"),
        method<kCapacitySig, &service_with_cache_capacity>(
            "with_cache_capacity",
            "调整 L1 LRU 容量(builder 风格,链式返回 self)。\n\n"
            "capacity 必须 > 0,否则抛出 ValueError。"),
        method<kLoadSig, &service_load>(
            "load", "同步加载数据集(L1 → L2 → 数据源 fallback)。\n\n"
                    "任何 DataError 都转为 Python 异常 `_native.data.DataError`。"),
        method0<&service_cache_stats>("cache_stats", "读取缓存统计快照。"),
        method0<&service_cache_control>("cache_control",
                                        "缓存运维句柄(清缓存、调容量)。"),
        method<kStreamSig, &service_stream>(
            "stream",
            "同步流式订阅:把 source stream drain 成 list[pa.RecordBatch] 返回。\n\n"
            "不写任何一级缓存,直接透传数据源;需要缓存请先调用 load()。返回前会收集整个流。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec service_spec{
        .name = "DataService",
        .doc = "数据服务:有序的数据源列表与 L1 LRU 数据集缓存。对象自带单线程异步运行时,"
               "所有异步调用都在其上同步包装,供不使用 asyncio 的 Python 调用方直接使用。",
        .methods = service_methods,
        .tp_new = &constructor<kNewSig, &service_new>,
        .repr = &unary<&service_repr>,
    };
    add_class(m, make_box_class<PyDataService>(service_cell(), service_spec));

    static PyGetSetDef stats_getset[] = {
        property<&stats_hits>("hits", "L1 命中次数。"),
        property<&stats_l2_hits>("l2_hits", "L2 mmap 命中次数(无 mmap-cache feature 时恒为 0)。"),
        property<&stats_misses>("misses", "未命中次数。"),
        property<&stats_len>("len", "L1 当前 entry 数。"),
        property<&stats_capacity>("capacity", "L1 容量上限。"),
        property<&stats_l2_size>("l2_size", "L2 mmap 当前使用量(字节)。"),
        property<&stats_l2_capacity>("l2_capacity", "L2 mmap 容量上限(字节)。"),
        property<&stats_hit_rate>("hit_rate", "命中率(`hits / (hits + misses)`,无访问时为 0.0)。"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec stats_spec{
        .name = "CacheStats",
        .doc = "缓存统计的不可变快照:hits、l2_hits、misses、len、capacity、l2_size、l2_capacity(一级与二级缓存)。",
        .getset = stats_getset,
        .repr = &unary<&stats_repr>,
    };
    add_class(m, make_box_class<CacheStats>(stats_cell(), stats_spec));

    static PyMethodDef control_methods[] = {
        method0<&control_clear_l1>("clear_l1", "清空 L1 LRU 缓存(不影响 L2)。"),
        method<kResizeSig, &control_resize_l1>(
            "resize_l1", "调整 L1 LRU 容量(`new_capacity` 必须 > 0)。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec control_spec{
        .name = "CacheControl",
        .doc = "缓存运维句柄:持有数据服务共享状态的计数引用,与其来源 DataService 看到同一个缓存。",
        .methods = control_methods,
        .repr = &unary<&control_repr>,
    };
    add_class(m, make_box_class<CacheControl>(control_cell(), control_spec));
}

}  // namespace kelvo_data::python
