// Registration of the `walk_forward` submodule: the runner class, the five convenience functions and `__version__`,
// in this order. Bindings only convert and forward; the computations live in the walk_forward core.
#include "python/bind/json_text.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/record.hpp"
#include "python/bind/signals.hpp"
#include "python/bind/types.hpp"
#include "python/registrations.hpp"
#include "walk_forward/config.hpp"
#include "walk_forward/evaluation.hpp"
#include "walk_forward/purge.hpp"
#include "walk_forward/split.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_walk_forward::python {

using namespace kelvo_bind;

namespace {

ClassCell& runner_cell() {
    static ClassCell c;
    return c;
}

// ---- conversions ----

// Non-negative ints that fit in one machine word, read straight from the int object: the conversion is the hot
// part of purge, leakage and embargo on a million positions (bench/walk_forward_bench.py). Anything else takes the
// interpreter's conversion. (A general-purpose piece: it belongs beside the shared converters.)
inline bool small_int(PyObject* o, uint64_t& out) {
    if (!PyLong_CheckExact(o)) return false;
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) return false;
    Py_ssize_t v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o));
    if (v < 0) return false;
    out = (uint64_t)v;
    return true;
#else
    Py_ssize_t size = Py_SIZE(o);
    const digit* d = reinterpret_cast<PyLongObject*>(o)->ob_digit;
    if (size == 0) {
        out = 0;
    } else if (size == 1) {
        out = d[0];
    } else if (size == 2) {
        out = (uint64_t)d[0] | ((uint64_t)d[1] << PyLong_SHIFT);
    } else {
        return false;
    }
    return true;
#endif
}

// Reads a position list item by item, calling `use(value)` in order. Exact ints run no Python code; an object's
// integer conversion may, and may change the list under the loop, so the list is looked at again after each such
// call.
template <class Use>
void for_each_position(const Args& a, size_t i, Use&& use) {
    PyObject* o = a[i];
    try {
        if (PyUnicode_Check(o)) raise_type_error(kStrToVecReason);
        if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
        Ref seq = check(watched([o] { return PySequence_Fast(o, "expected a sequence"); }));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
        PyObject** objs = PySequence_Fast_ITEMS(seq.get());
        for (Py_ssize_t k = 0; k < n; ++k) {
            uint64_t v;
            if (small_int(objs[k], v)) {
                use(v);
                continue;
            }
            Ref item = Ref::borrow(objs[k]);
            use(to_u64(item.get()));
            objs = PySequence_Fast_ITEMS(seq.get());
            n = std::min(n, PySequence_Fast_GET_SIZE(seq.get()));  // a list that grew keeps its first length
        }
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(i));
    }
}

// Converts a position list into `out` (reusing its capacity).
void positions_into(const Args& a, size_t i, Positions& out) {
    out.clear();
    for_each_position(a, i, [&](uint64_t v) { out.push_back(v); });
}

// Hot path (bench/walk_forward_bench.py): the position lists go through two scratch buffers kept between calls on
// this thread (a million positions in fresh buffers cost more in page faults than in conversion). An integer
// conversion may run Python code that calls back in here: a nested call gets buffers of its own.
class Scratch {
public:
    Scratch() : s_(shared().busy ? own_ : shared()) { s_.busy = true; }
    ~Scratch() {
        // A huge call does not pin its memory for ever.
        if (s_.first.capacity() > (size_t{1} << 23)) Positions().swap(s_.first);
        if (s_.second.capacity() > (size_t{1} << 23)) Positions().swap(s_.second);
        s_.busy = false;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Positions& first() { return s_.first; }
    Positions& second() { return s_.second; }

private:
    struct Buffers {
        Positions first, second;
        bool busy = false;
    };
    static Buffers& shared() {
        thread_local Buffers b;
        return b;
    }
    Buffers own_;  // declared before s_, which may refer to it
    Buffers& s_;
};

// A new list of n slots that a long loop fills in order (a split's folds, an embargo range: as many as the caller
// asks). Before every 4096th slot the pending signals' handlers run (python/bind/signals.hpp); when one raises, the
// call ends and the list goes with its filled slots only (its release then walks those, not the empty rest of a long
// list). Until it is full the list is hidden from the collector: a handler could otherwise reach its empty slots
// through gc.get_objects.
class FillingList {
public:
    explicit FillingList(Py_ssize_t n) : list_(new_list(n)) { PyObject_GC_UnTrack(list_.get()); }
    // Called before slot k is made.
    void before_slot(Py_ssize_t k) {
        if (kelvo_core::stop_check_due((uint64_t)k) && signal_raised()) {
            Py_SET_SIZE(list_.get(), k);
            throw PyErrorSet{};
        }
    }
    PyObject* get() const { return list_.get(); }
    Ref filled() {
        PyObject_GC_Track(list_.get());
        return std::move(list_);
    }

private:
    Ref list_;
};

// ---- WalkForwardRunner ----

const Signature kRunnerNewSig{"WalkForwardRunner", {"config"}};
const Signature kSplitSig{"WalkForwardRunner.split", {"n_samples"}};

Ref runner_new(PyTypeObject* type, const Args& a) {
    Dict config = arg<Dict>(a, 0);
    Ref text = json_dumps(config.obj);
    std::string_view json_text = to_str_view(text.get());
    auto read = read_config(json_text);
    if (auto* err = std::get_if<kelvo_core::json::ReadError>(&read)) raise_value_error("invalid config: " + err->text());
    const WalkForwardConfig& cfg = std::get<WalkForwardConfig>(read);
    if (auto problem = cfg.validate()) raise_value_error(*problem);
    return new_box<TimeSeriesSplitter>(type, cfg);
}

// Hot path (bench/walk_forward_bench.py, peers/walk_forward_splits.py): every fold dict is a PyDict_Copy of one
// template holding the seven interned keys in order, which clones the template's key table in one block (no key is
// hashed or inserted, no dict grows), and its values are then replaced. A bound equal to one made shortly before
// (of this fold or of the folds just before) shares its int object, ints being immutable (nothing but `is` can
// tell): the cache keeps one made int per value slot and lends it, so most bounds cost no allocation and no
// reference count of ours. Fold ids are all different; they are made directly (the small ones are the
// interpreter's own).
// A fold dict's keys in their order (interned, kept for the process's life).
PyObject* const* fold_keys() {
    static PyObject* const kKeys[7] = {
        interned("fold_id"),          interned("train_start"), interned("train_end"), interned("validation_start"),
        interned("validation_end"),   interned("test_start"),  interned("test_end"),
    };
    return kKeys;
}

PyObject* fold_template() {
    static PyObject* const kTemplate = [] {
        Ref d = new_dict();
        for (int i = 0; i < 7; ++i) check_status(PyDict_SetItem(d.get(), fold_keys()[i], Py_None));
        return d.release();
    }();
    return kTemplate;
}

// Recently made int objects by value, one per slot (direct-mapped on a multiplicative hash).
class IntCache {
public:
    IntCache() = default;
    IntCache(const IntCache&) = delete;
    IntCache& operator=(const IntCache&) = delete;
    ~IntCache() {
        for (PyObject* o : objects_) xrelease(o);  // ints: they go at once (leaked during a forced unwind)
    }
    // A borrowed reference, valid while the cache lives and the slot is not reused.
    PyObject* get(uint64_t v) {
        size_t slot = (size_t)((v * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
        if (objects_[slot] == nullptr || values_[slot] != v) {
            PyObject* o = check(PyLong_FromUnsignedLongLong(v)).release();
            xrelease(std::exchange(objects_[slot], o));
            values_[slot] = v;
        }
        return objects_[slot];
    }

private:
    static constexpr int kBits = 8;  // a fold's distinct bounds come back up to ~11 folds later
    uint64_t values_[1 << kBits] = {};
    PyObject* objects_[1 << kBits] = {};
};

Ref runner_split(PyObject* self, const Args& a) {
    PyObject* const* const kKeys = fold_keys();
    PyObject* const tmpl = fold_template();
    uint64_t n = arg<uint64_t>(a, 0);
    std::optional<std::vector<FoldSplit>> made = Read<TimeSeriesSplitter>(self)->split(n, &signal_raised);
    if (!made) throw PyErrorSet{};
    const std::vector<FoldSplit>& folds = *made;
    FillingList list((Py_ssize_t)folds.size());
    IntCache ints;
    for (size_t k = 0; k < folds.size(); ++k) {
        list.before_slot((Py_ssize_t)k);
        const FoldSplit& f = folds[k];
        Ref d = check(PyDict_Copy(tmpl));
        Ref id = u64(f.fold_id);
        check_status(PyDict_SetItem(d.get(), kKeys[0], id.get()));
        const uint64_t bounds[6] = {f.train_start,    f.train_end,  f.validation_start,
                                    f.validation_end, f.test_start, f.test_end};
        PyObject* values[6];  // borrowed: each is in the dict (which holds it) before the cache is asked again
        for (size_t i = 0; i < 6; ++i) {
            values[i] = nullptr;
            for (size_t j = 0; j < i && values[i] == nullptr; ++j)  // a fold's bounds often equal each other
                if (bounds[j] == bounds[i]) values[i] = values[j];
            if (values[i] == nullptr) values[i] = ints.get(bounds[i]);
            check_status(PyDict_SetItem(d.get(), kKeys[i + 1], values[i]));
        }
        PyList_SET_ITEM(list.get(), (Py_ssize_t)k, d.release());
    }
    return list.filled();
}

Ref runner_repr(PyObject* self) {
    const WalkForwardConfig& c = Read<TimeSeriesSplitter>(self)->config();
    return str("WalkForwardRunner(train=" + std::to_string(c.train_size) + ", test=" + std::to_string(c.test_size) +
               ", step=" + std::to_string(c.step_size) + ", type=" + display_name(c.window_type) + ")");
}

// ---- functions ----

const Signature kLeakSig{"py_detect_leakage", {"train_idx", "test_idx", "feature_lag"}};
const Signature kAggSig{"py_aggregate_folds", {"folds"}};
const Signature kDsrSig{"py_deflated_sharpe", {"observed_sharpe", "n_trials", "sharpe_std"}};
const Signature kPurgeSig{"py_purge_overlapping_labels", {"train_idx", "test_idx", "label_horizon"}};
const Signature kEmbargoSig{"py_embargo_indices", {"test_idx", "embargo_pct", "n_total"}};

Ref fn_detect_leakage(PyObject*, const Args& a) {
    Scratch scratch;
    Positions& train = scratch.first();
    Positions& test = scratch.second();
    positions_into(a, 0, train);
    positions_into(a, 1, test);
    uint64_t lag = arg<uint64_t>(a, 2);
    Leakage l = detect_leakage(train, test, lag);
    Ref pairs = new_list((Py_ssize_t)l.evidence.size());
    for (size_t k = 0; k < l.evidence.size(); ++k) {
        Ref first = u64(l.evidence[k].first);
        Ref second = u64(l.evidence[k].second);
        PyList_SET_ITEM(pairs.get(), (Py_ssize_t)k, check(PyTuple_Pack(2, first.get(), second.get())).release());
    }
    Ref flag = boolean(l.leaked);
    return check(PyTuple_Pack(2, flag.get(), pairs.get()));
}

// One fold dict: str keys, every value float-convertible; the four known keys, 0.0 when absent. The entries are
// read from a snapshot: a value's float conversion may run Python code that changes the dict.
FoldResult fold_from_dict(PyObject* d, uint64_t id) {
    if (!PyDict_Check(d)) raise_not_instance(d, "dict");
    FoldResult f;
    f.fold_id = id;
    Ref entries = check(PyDict_Items(d));
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(entries.get()); ++k) {
        PyObject* pair = PyList_GET_ITEM(entries.get(), k);
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        if (!PyUnicode_Check(key)) raise_not_instance(key, "str");
        double v = to_f64(PyTuple_GET_ITEM(pair, 1));
        std::string_view name = utf8(key);
        if (name == "train_return") f.train_return = v;
        else if (name == "test_return") f.test_return = v;
        else if (name == "test_sharpe") f.test_sharpe = v;
        else if (name == "test_max_drawdown") f.test_max_drawdown = v;
    }
    return f;
}

Ref fn_aggregate_folds(PyObject*, const Args& a) {
    std::vector<FoldResult> folds;
    PyObject* o = a[0];
    try {
        if (PyUnicode_Check(o)) raise_type_error(kStrToVecReason);
        if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
        Ref seq = check(watched([o] { return PySequence_Tuple(o); }));  // a snapshot: the conversions cannot change it
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(seq.get()); ++k)
            folds.push_back(fold_from_dict(PyTuple_GET_ITEM(seq.get(), k), (uint64_t)k));
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(0));
    }
    FoldAggregate g = aggregate_folds(folds);
    Ref d = new_dict();
    set_item(d.get(), "mean_oos_return", f64(g.mean_oos_return));
    set_item(d.get(), "std_oos_return", f64(g.std_oos_return));
    set_item(d.get(), "mean_oos_sharpe", f64(g.mean_oos_sharpe));
    set_item(d.get(), "std_oos_sharpe", f64(g.std_oos_sharpe));
    set_item(d.get(), "median_oos_return", f64(g.median_oos_return));
    set_item(d.get(), "worst_fold_return", f64(g.worst_fold_return));
    set_item(d.get(), "best_fold_return", f64(g.best_fold_return));
    set_item(d.get(), "pct_profitable_folds", f64(g.pct_profitable_folds));
    set_item(d.get(), "sharpe_of_sharpe", f64(g.sharpe_of_sharpe));
    set_item(d.get(), "return_autocorrelation", f64(g.return_autocorrelation));
    set_item(d.get(), "deflated_sharpe", f64(g.deflated_sharpe));
    set_item(d.get(), "probability_of_loss", f64(g.probability_of_loss));
    return d;
}

Ref fn_deflated_sharpe(PyObject*, const Args& a) {
    double observed = arg<double>(a, 0);
    uint64_t n = arg<uint64_t>(a, 1);
    double spread = arg<double>(a, 2);
    return f64(deflated_sharpe(observed, n, spread));
}

// Hot path: only the largest position and the count matter, so the list is read once and not stored.
Ref fn_embargo_indices(PyObject*, const Args& a) {
    uint64_t hi = 0, count = 0;
    for_each_position(a, 0, [&](uint64_t v) {
        hi = std::max(hi, v);
        ++count;
    });
    double pct = arg<double>(a, 1);
    uint64_t n_total = arg<uint64_t>(a, 2);
    auto [start, end] = embargo_range(hi, count, pct, n_total);
    if (end - start > (uint64_t)(PY_SSIZE_T_MAX / (Py_ssize_t)sizeof(PyObject*))) {
        PyErr_NoMemory();
        throw PyErrorSet{};
    }
    FillingList list((Py_ssize_t)(end - start));
    for (uint64_t p = start; p < end; ++p) {
        list.before_slot((Py_ssize_t)(p - start));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)(p - start), u64(p).release());
    }
    return list.filled();
}

Ref fn_purge(PyObject*, const Args& a) {
    Scratch scratch;
    Positions& train_buf = scratch.first();
    // The result starts as a private copy of the training list (one block copy), converted from that copy and then
    // compacted in place: fresh zeroed list storage for a million items costs more in page faults than the whole
    // selection, and nothing the conversions run can change the copy.
    Ref list;
    try {
        PyObject* train = a[0];
        if (PyUnicode_Check(train)) raise_type_error(kStrToVecReason);
        if (!PySequence_Check(train)) raise_not_instance(train, "Sequence");
        list = check(watched([train] { return PySequence_List(train); }));
        train_buf.resize((size_t)PyList_GET_SIZE(list.get()));
        PyObject** snap = PySequence_Fast_ITEMS(list.get());
        for (size_t k = 0; k < train_buf.size(); ++k)
            if (!small_int(snap[k], train_buf[k])) train_buf[k] = to_u64(snap[k]);
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(0));
    }
    std::optional<uint64_t> lowest;  // only the smallest test position matters: the list is not stored
    for_each_position(a, 1, [&](uint64_t v) { lowest = lowest ? std::min(*lowest, v) : v; });
    uint64_t h = arg<uint64_t>(a, 2);
    std::optional<uint64_t> cutoff = purge_cutoff_below(lowest, h);
    Py_ssize_t n = (Py_ssize_t)train_buf.size();
    PyObject** items = PySequence_Fast_ITEMS(list.get());
    Py_ssize_t kept = 0;
    for (Py_ssize_t k = 0; k < n; ++k) {
        // Each slot gives up its reference before anything can run Python code (a release, an allocation that
        // collects garbage): the list never holds a released or doubled pointer, only owned items and empty slots.
        PyObject* item = items[k];
        items[k] = nullptr;
        uint64_t p = train_buf[(size_t)k];
        if (cutoff && !(p < *cutoff)) {
            release(item);
            continue;
        }
        if (!PyLong_CheckExact(item)) {  // an object with an integer conversion comes back as an int
            PyObject* value = PyLong_FromUnsignedLongLong(p);
            if (!value) {
                items[k] = item;
                throw PyErrorSet{};
            }
            release(item);
            item = value;
        }
        items[kept++] = item;
    }
    if (kept < n) check_status(PyList_SetSlice(list.get(), kept, n, nullptr));
    return list;
}

}  // namespace

void register_module(PyObject* m) {
    static PyMethodDef runner_methods[] = {
        method<kSplitSig, &runner_split>("split", "分割 n_samples 个数据点"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec runner_spec{
        .name = "WalkForwardRunner",
        .doc = "Walk-Forward 运行器（Python 接口）",
        .methods = runner_methods,
        .tp_new = &constructor<kRunnerNewSig, &runner_new>,
        .repr = &unary<&runner_repr>,
    };
    add_class(m, make_box_class<TimeSeriesSplitter>(runner_cell(), runner_spec));

    static PyMethodDef fns[] = {
        method<kAggSig, &fn_aggregate_folds>(
            "py_aggregate_folds", "py_aggregate_folds(folds)\n--\n\n便捷函数：聚合 fold 结果（接收 Python dict 列表）"),
        method<kDsrSig, &fn_deflated_sharpe>(
            "py_deflated_sharpe",
            "py_deflated_sharpe(observed_sharpe, n_trials, sharpe_std)\n--\n\n便捷函数：Deflated Sharpe Ratio"),
        method<kLeakSig, &fn_detect_leakage>(
            "py_detect_leakage", "py_detect_leakage(train_idx, test_idx, feature_lag)\n--\n\n便捷函数：泄漏检测"),
        method<kPurgeSig, &fn_purge>(
            "py_purge_overlapping_labels",
            "py_purge_overlapping_labels(train_idx, test_idx, label_horizon)\n--\n\n便捷函数：purge"),
        method<kEmbargoSig, &fn_embargo_indices>(
            "py_embargo_indices", "py_embargo_indices(test_idx, embargo_pct, n_total)\n--\n\n便捷函数：embargo"),
    };
    for (PyMethodDef& def : fns) add_function(m, &def, FunctionSelf::none);

    Ref version = str("0.11.0");
    add_attr(m, "__version__", version.get());
}

}  // namespace kelvo_walk_forward::python
