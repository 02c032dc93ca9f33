// The `trajectory` submodule (also the `trajectory` child of `llm`): the recorder of a trading agent's run.
// Every method takes the recorder's mutex for its whole body, the file write of `flush` included.
#include "llm/python/json_bridge.hpp"
#include "llm/trading/trajectory.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "python/registrations.hpp"

#include <mutex>

namespace kelvo_llm::python {

using namespace kelvo_bind;
using kelvo_llm::trading::BarAction;
using kelvo_llm::trading::TrajectoryBar;
using kelvo_llm::trading::TrajectoryRecorder;

namespace {

// Given to make_box_class together with the spec; recorder_class is its only user here.
ClassCell g_class;

// The native recorder boxed inside each Python object. Both fields are mutable, so the mutex can
// be locked and the recorder changed through the Read view every method uses.
struct PyRecorder {
    PyRecorder(uint64_t seed, std::string instrument, std::string provider, std::string model)
        : rec(seed, std::move(instrument), std::move(provider), std::move(model)) {}
    mutable std::mutex mu;
    mutable TrajectoryRecorder rec;
};

// The Signature lists no defaults, so all four arguments are required.
const Signature kNew{"TrajectoryRecorder.__new__", {"seed", "instrument", "provider", "model"}};
// All four arguments are converted before the box is made, so a bad argument raises before any
// object exists.
Ref recorder_new(PyTypeObject* type, const Args& a) {
    uint64_t seed = arg<uint64_t>(a, 0);
    std::string instrument = arg<std::string>(a, 1);
    std::string provider = arg<std::string>(a, 2);
    std::string model = arg<std::string>(a, 3);
    return new_box<PyRecorder>(type, seed, std::move(instrument), std::move(provider), std::move(model));
}

Ref get_run_id(PyObject* self) {
    Read<PyRecorder> r(self);
    std::lock_guard lock(r->mu);
    return str(r->rec.run_id());
}

const Signature kSetRunId{"TrajectoryRecorder.set_run_id", {"run_id"}};
// The id is converted before locking, so a conversion error never happens while the mutex is held.
Ref set_run_id(PyObject* self, const Args& a) {
    std::string id = arg<std::string>(a, 0);
    Read<PyRecorder> r(self);
    std::lock_guard lock(r->mu);
    r->rec.set_run_id(std::move(id));
    return none();
}

// The four defaults cover the last four names: action and observation default to None, reward and
// cum_pnl to 0.0. bar_id, ts and thought are required.
const Signature kRecord{"TrajectoryRecorder.record",
                        {"bar_id", "ts", "thought", "action", "observation", "reward", "cum_pnl"},
                        {"None", "None", "0.0", "0.0"}};
Ref record(PyObject* self, const Args& a) {
    // Interned once and kept for every call; it is the key that names the action's tool.
    static PyObject* const kTool = PyUnicode_InternFromString("tool");
    TrajectoryBar bar;
    bar.bar_id = arg<uint64_t>(a, 0);
    bar.ts = arg<int64_t>(a, 1);
    bar.thought = arg<std::string>(a, 2);
    std::optional<Dict> action = arg<std::optional<Dict>>(a, 3);
    bar.observation = arg<std::optional<std::string>>(a, 4);
    bar.reward = arg<double>(a, 5);
    bar.cum_pnl = arg<double>(a, 6);
    // The action is named by its "tool" entry when that entry is a str; a missing or non-string
    // entry leaves "unknown". The whole dict, tool entry included, goes through pythonize as the
    // args. For {"tool": "buy", "qty": 1} the tool is "buy" and both entries are kept.
    if (action) {
        std::string tool = "unknown";
        PyObject* t = PyDict_GetItemWithError(action->obj, kTool);
        // PyDict_GetItemWithError returns null both for a missing key and on error, so only a set
        // error is raised.
        if (!t && PyErr_Occurred()) throw PyErrorSet{};
        if (t && PyUnicode_Check(t)) tool = std::string(utf8(t));
        bar.action = BarAction{std::move(tool), pythonize(action->obj)};
    }
    // Every Python conversion is done before this point, so the mutex is held only for the append.
    Read<PyRecorder> r(self);
    std::lock_guard lock(r->mu);
    r->rec.record(std::move(bar));
    return none();
}

const Signature kFlush{"TrajectoryRecorder.flush", {"path"}};
// The write runs under the mutex, so record calls on the same recorder wait for it. A returned
// error becomes RuntimeError "flush failed: " followed by its message.
Ref flush(PyObject* self, const Args& a) {
    std::string path = arg<std::string>(a, 0);
    Read<PyRecorder> r(self);
    std::lock_guard lock(r->mu);
    if (auto e = r->rec.flush(path)) raise_runtime_error("flush failed: " + e->message);
    return none();
}

// A missing observation becomes None rather than an empty string.
Ref optional_str(const std::optional<std::string>& s) { return s ? str(*s) : none(); }

// Builds a new dict under the lock, so later records do not change it. Bars keep recorder order,
// each action's args come back through json_to_py, and summary is always None.
Ref trajectory(PyObject* self) {
    Read<PyRecorder> r(self);
    std::lock_guard lock(r->mu);
    const TrajectoryRecorder& rec = r->rec;
    Ref d = new_dict();
    set_item(d.get(), "version", str(rec.version()));
    set_item(d.get(), "run_id", str(rec.run_id()));
    set_item(d.get(), "instrument", str(rec.instrument()));
    set_item(d.get(), "provider", str(rec.provider()));
    set_item(d.get(), "model", str(rec.model()));
    set_item(d.get(), "seed", u64(rec.seed()));
    // Preallocated to the bar count. PyList_SET_ITEM steals each bar reference, and the loop fills
    // every slot because it runs once per bar while the lock is held.
    Ref bars = new_list((Py_ssize_t)rec.bars().size());
    Py_ssize_t i = 0;
    for (const TrajectoryBar& b : rec.bars()) {
        Ref bar = new_dict();
        set_item(bar.get(), "bar_id", u64(b.bar_id));
        set_item(bar.get(), "ts", i64(b.ts));
        set_item(bar.get(), "thought", str(b.thought));
        set_item(bar.get(), "reward", f64(b.reward));
        set_item(bar.get(), "cum_pnl", f64(b.cum_pnl));
        if (b.action) {
            Ref act = new_dict();
            set_item(act.get(), "tool", str(b.action->tool));
            set_item(act.get(), "args", json_to_py(b.action->args));
            set_item(bar.get(), "action", std::move(act));
        } else {
            set_item(bar.get(), "action", none());
        }
        set_item(bar.get(), "observation", optional_str(b.observation));
        PyList_SET_ITEM(bars.get(), i++, bar.release());
    }
    set_item(d.get(), "bars", std::move(bars));
    set_item(d.get(), "summary", none());
    return d;
}

Ref bar_count(PyObject* self) {
    Read<PyRecorder> r(self);
    std::lock_guard lock(r->mu);
    return u64(r->rec.bars().size());
}

Ref recorder_repr(PyObject* self) {
    Read<PyRecorder> r(self);
    std::lock_guard lock(r->mu);
    return str("TrajectoryRecorder(run_id=" + r->rec.run_id() + ", bars=" + std::to_string(r->rec.bars().size()) + ")");
}

PyTypeObject* recorder_class() {
    static PyMethodDef methods[] = {
        method0<&get_run_id>("get_run_id", "当前 run id。"),
        method<kSetRunId, &set_run_id>("set_run_id", "替换 run id。"),
        method<kRecord, &record>("record", "追加一根 bar 的记录;action 为 dict 时整体转为 JSON 作为 args。"),
        method<kFlush, &flush>("flush", "把整条轨迹写成 JSON 文件(先写临时文件再替换,失败时原文件保持不变)。"),
        method0<&trajectory>("trajectory", "整条轨迹的 dict 形式。"),
        method0<&bar_count>("bar_count", "已记录的 bar 数。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "TrajectoryRecorder",
        .doc = "逐 bar 记录交易 agent 的思考、动作、观察、奖励与累计盈亏,并可写成 JSON 文件。",
        .methods = methods,
        .tp_new = &constructor<kNew, &recorder_new>,
        .repr = &unary<&recorder_repr>,
    };
    return make_box_class<PyRecorder>(g_class, spec);
}

}  // namespace

void register_trajectory_module(PyObject* m) { add_class(m, recorder_class()); }

}  // namespace kelvo_llm::python
