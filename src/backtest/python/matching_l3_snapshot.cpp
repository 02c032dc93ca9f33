// `MultiAssetMatchingEngine.snapshot` / `restore`: the engine's persisted form as plain Python data.
//   {"batch_mode": str, "timestamp_ns": int,
//    "engines": {display text: {"instrument", "best_bid", "best_ask", "bid_depth", "ask_depth", "trade_count"}},
//    "cross_pairs": [{"leg1", "leg2", "ratio", "max_quantity"}, ...]}
// `restore` reads only the mode, the instruments of "engines" and the pairs; every check runs before the engine is
// touched, so a refused dict changes nothing.
#include "backtest/python/matching_l3.hpp"

#include "backtest/python/bind_names.hpp"
#include "backtest/python/types.hpp"
#include "python/bind/convert.hpp"

#include <vector>

namespace kelvo_backtest::python {

namespace {

// Each key string is interned once, on first use, and kept in a function-local static for the rest
// of the process, so dict lookups do not make a new string each time.
PyObject* key_batch_mode() {
    static PyObject* const k = interned("batch_mode");
    return k;
}
PyObject* key_cross_pairs() {
    static PyObject* const k = interned("cross_pairs");
    return k;
}
PyObject* key_engines() {
    static PyObject* const k = interned("engines");
    return k;
}
PyObject* key_instrument() {
    static PyObject* const k = interned("instrument");
    return k;
}
PyObject* key_timestamp_ns() {
    static PyObject* const k = interned("timestamp_ns");
    return k;
}

// Empty prices are written as None, matching the per-instrument queries.
Ref optional_price(std::optional<kelvo_core::Price> p) { return p ? kelvo_bind::f64(p->value) : kelvo_bind::none(); }

// Writes the same four keys that cross_pair_from_any reads. The legs come from leg_pair and the
// ratio from pair.ratio, so a snapshot's pairs can be fed back to restore.
Ref cross_pair_to_dict(const l3::CrossPair& pair) {
    Ref d = kelvo_bind::new_dict();
    kelvo_bind::set_item(d.get(), "leg1", instrument_to_dict(instrument_fields(pair.leg_pair.leg1)));
    kelvo_bind::set_item(d.get(), "leg2", instrument_to_dict(instrument_fields(pair.leg_pair.leg2)));
    kelvo_bind::set_item(d.get(), "ratio", kelvo_bind::f64(pair.ratio));
    kelvo_bind::set_item(d.get(), "max_quantity", kelvo_bind::f64(pair.max_quantity));
    return d;
}

// The engine is copied into a native snapshot under a shared borrow; all Python objects are built
// after the borrow ends.
Ref snapshot(PyObject* self) {
    l3::MatchingEngineSnapshot snap;
    {
        Read<PyMultiAssetMatchingEngine> r(self);
        snap = r->engine.snapshot();
    }
    Ref engines = kelvo_bind::new_dict();
    for (const auto& e : snap.engines) {
        Ref entry = kelvo_bind::new_dict();
        kelvo_bind::set_item(entry.get(), "instrument", instrument_to_dict(instrument_fields(e.instrument)));
        kelvo_bind::set_item(entry.get(), "best_bid", optional_price(e.best_bid));
        kelvo_bind::set_item(entry.get(), "best_ask", optional_price(e.best_ask));
        kelvo_bind::set_item(entry.get(), "bid_depth", levels_to_pylist(e.bid_depth));
        kelvo_bind::set_item(entry.get(), "ask_depth", levels_to_pylist(e.ask_depth));
        kelvo_bind::set_item(entry.get(), "trade_count", kelvo_bind::u64(e.trade_count));
        // Instruments with the same display text share a key: the later entry wins.
        kelvo_bind::check_status(PyDict_SetItem(engines.get(), kelvo_bind::str(e.instrument.display()).get(),
                                                entry.get()));
    }
    // Pairs keep the engine's order and duplicates, unlike "engines", whose keys can collapse.
    Ref pairs = kelvo_bind::new_list();
    for (const auto& p : snap.cross_pairs) kelvo_bind::append(pairs.get(), cross_pair_to_dict(p));

    Ref d = kelvo_bind::new_dict();
    kelvo_bind::set_item(d.get(), "batch_mode", kelvo_bind::str(l3::batch_mode_text(snap.batch_mode)));
    kelvo_bind::set_item(d.get(), "timestamp_ns", kelvo_bind::u64(snap.timestamp_ns));
    kelvo_bind::set_item(d.get(), "engines", std::move(engines));
    kelvo_bind::set_item(d.get(), "cross_pairs", std::move(pairs));
    return d;
}

// "timestamp_ns" is optional and never refused: anything but an int in the unsigned 64-bit range reads as 0.
uint64_t read_timestamp(PyObject* snap) {
    const Ref v = kelvo_bind::Record(snap).item_or_null(key_timestamp_ns());
    if (!v) return 0;
    // bool is a subclass of int, so True passes this check and reads as 1.
    if (!PyLong_Check(v.get())) return 0;
    unsigned long long t = PyLong_AsUnsignedLongLong(v.get());
    // A negative value or one above 2**64-1 sets OverflowError, which is cleared here, so -5 reads
    // as 0. The error value (unsigned)-1 is also the valid 2**64-1, which is why PyErr_Occurred
    // decides.
    if (t == (unsigned long long)-1 && PyErr_Occurred()) {
        kelvo_bind::drop_error();
        return 0;
    }
    return t;
}

const Signature kRestore{"MultiAssetMatchingEngine.restore", {"snap"}};
// Mode, timestamp, engines and pairs are all read into a native snapshot first. The exclusive
// borrow is taken only after every check has passed.
Ref restore(PyObject* self, const Args& a) {
    kelvo_bind::Dict snap_dict = arg<kelvo_bind::Dict>(a, 0);
    PyObject* d = snap_dict.obj;
    l3::MatchingEngineSnapshot snap;

    const kelvo_bind::Record record(d);
    // record.text fetches the "batch_mode" entry as text; parse_batch_mode then accepts the same
    // spellings as set_batch_mode.
    const kelvo_bind::Text mode = record.text(key_batch_mode());
    snap.batch_mode = parse_batch_mode(mode.obj.get());
    snap.timestamp_ns = read_timestamp(d);

    const Ref engines = record.dict_item(key_engines());
    Ref items = kelvo_bind::check(PyDict_Items(engines.get()));  // a copy: parsing may run Python code
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* kv = PyList_GET_ITEM(items.get(), i);
        (void)kelvo_bind::from_py<kelvo_bind::Str>(PyTuple_GET_ITEM(kv, 0));  // keys are texts, not otherwise used
        PyObject* entry = PyTuple_GET_ITEM(kv, 1);
        // Only the nested "instrument" dict of each entry is read. best_bid, best_ask, depths and
        // trade_count are not parsed, so the restored books carry no levels.
        if (!PyDict_Check(entry)) kelvo_bind::raise_value_error("snapshot.engines values must be dicts");
        const Ref inst = kelvo_bind::Record(entry).dict_item(key_instrument());
        l3::L2Snapshot s;
        s.instrument = parse_instrument(inst.get());
        snap.engines.push_back(std::move(s));
    }

    const Ref pairs = record.list_item(key_cross_pairs());
    // Only dict items are accepted here, even though cross_pair_from_any would also take a
    // CrossPair object.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
        Ref item = Ref::borrow(PyList_GET_ITEM(pairs.get(), i));
        if (!PyDict_Check(item.get())) kelvo_bind::raise_value_error("snapshot.cross_pairs items must be dicts");
        snap.cross_pairs.push_back(cross_pair_from_any(item.get()));
    }

    Write<PyMultiAssetMatchingEngine> w(self);
    // The engine can still refuse the snapshot after all the checks here have passed; its error is
    // raised as BacktestError "MatchingL3".
    if (auto refused = w->engine.restore(std::move(snap))) raise_l3(*refused);
    return kelvo_bind::none();
}

}  // namespace

// all_methods merges this table into the engine class; the null entry marks its end.
PyMethodDef g_snapshot_methods[] = {
    kelvo_bind::method0<snapshot>(
        "snapshot",
                "引擎快照字典: batch_mode, timestamp_ns, engines(按品种文本, 含最优价、前 20 档深度与成交笔数), "
        "cross_pairs。"),
    kelvo_bind::method<kRestore, restore>(
        "restore",
                "从快照字典恢复: 路由模式、品种(空订单簿)与交易对; 清空暗池与排队订单, 计数保留。"
        "字典有误时不改变引擎。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace kelvo_backtest::python
