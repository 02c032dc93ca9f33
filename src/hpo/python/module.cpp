// Registration of the `hpo` submodule: HPORunner, the Pareto-front and hypervolume functions over plain Python data,
// the search-space check, then `__version__`, in this order.
#include "hpo/pareto.hpp"
#include "hpo/python/mod.hpp"
#include "hpo/search_space.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "python/registrations.hpp"
#include "python/bind/callback.hpp"

#include <string>
#include <vector>

namespace kelvo_hpo::python {

using namespace kelvo_bind;

namespace {

// Parameter names in positional order. The functions below index their Args, and name failing
// arguments, in this same order.
const Signature kFrontSig{"py_compute_pareto_front", {"trials", "directions"}};
const Signature kVolumeSig{"py_compute_hypervolume", {"points", "directions", "reference_point"}};
const Signature kValidateSig{"py_validate_search_space", {"def_json"}};

// Items of a sequence argument that is not a str, from a snapshot tuple (valid while the holder lives): a value's
// float conversion may run Python code, which cannot change the snapshot.
struct Items {
    // Owns the snapshot tuple. `items` points into it, so it must stay alive while `items` is
    // read.
    Ref seq;
    Py_ssize_t n = 0;
    PyObject** items = nullptr;
};
// A str is refused before the sequence check because it would otherwise pass as a sequence of
// characters. The tuple copy taken here is the only view read afterwards, so a list mutated during
// a later conversion does not shift the items.
Items sequence_items(PyObject* o) {
    if (PyUnicode_Check(o)) raise_type_error(kStrToVecReason);
    if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
    Items it;
    it.seq = check(watched([o] { return PySequence_Tuple(o); }));
    it.n = PyTuple_GET_SIZE(it.seq.get());
    // With n == 0 the address is taken but never read, because every loop below is bounded by n.
    it.items = &PyTuple_GET_ITEM(it.seq.get(), 0);
    return it;
}

// A dict with str keys (a subclass is accepted); the values are not looked at here.
void check_str_dict(PyObject* d) {
    // Every key must be a str; one non-str key anywhere in the dict raises, even one the readers
    // never look up.
    if (!PyDict_Check(d)) raise_not_instance(d, "dict");
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d, &pos, &key, &value))
        if (!PyUnicode_Check(key)) raise_not_instance(key, "str");
}

// Lenient entry readers: a missing key or an unreadable value gives the default, never an error.
int32_t lenient_i32(PyObject* d, const char* key) {
    // PyDict_GetItemString gives null for a missing key without raising. {"trial_id": 7} gives 7,
    // {"trial_id": "7"} gives 0.
    const Ref v = Ref::borrow(PyDict_GetItemString(d, key));  // no error for a missing key; held while __index__ runs
    return index_as<int32_t>(v.get()).value_or(0);
}

// A null, str or non-sequence value gives an empty list. One element that fails float conversion
// discards the whole list, not just that element, and the error is cleared so the caller sees
// none: [1, "x", 3] gives [].
std::vector<double> lenient_floats(PyObject* v) {
    std::vector<double> out;
    if (!v || PyUnicode_Check(v) || !PySequence_Check(v)) return out;
    PyObject* seq = watched([v] { return PySequence_Tuple(v); });  // a snapshot, as above
    if (!seq) {
        kelvo_bind::clear_failure();
        return out;
    }
    // Steals the new tuple, so every return path below releases it.
    Ref hold = Ref::steal(seq);
    Py_ssize_t n = PyTuple_GET_SIZE(seq);
    PyObject** items = &PyTuple_GET_ITEM(seq, 0);
    out.reserve((size_t)n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        double x = float_value(items[i]);
        // -1.0 is also a real value, so it is treated as a failure only when an error is pending.
        // [-1.0] stays [-1.0].
        if (x == -1.0 && PyErr_Occurred()) {
            kelvo_bind::clear_failure();
            return {};
        }
        out.push_back(x);
    }
    return out;
}

// A missing or non-str state, unknown text such as "done", and "complete" all give Complete.
TrialState lenient_state(PyObject* d) {
    PyObject* v = PyDict_GetItemString(d, "state");
    if (!v || !PyUnicode_Check(v)) return TrialState::Complete;
    std::string_view s = utf8(v);
    if (s == "fail") return TrialState::Failed;
    if (s == "running") return TrialState::Running;
    if (s == "pruned") return TrialState::Pruned;
    return TrialState::Complete;
}

// Exactly "minimize" minimises; every other text maximises.
std::vector<StudyDirection> directions_arg(const Args& a, size_t i) {
    std::vector<StudyDirection> out;
    try {
        // "minimise" or "MINIMIZE" maximises. An element to_str_view cannot read raises, and the
        // error is reported under this argument's name.
        Items it = sequence_items(a[i]);
        for (Py_ssize_t k = 0; k < it.n; ++k)
            out.push_back(to_str_view(it.items[k]) == "minimize" ? StudyDirection::Minimize : StudyDirection::Maximize);
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(i));
    }
    return out;
}

// Core HPO errors reach Python as RuntimeError with their display text.
[[noreturn]] void raise_hpo(const HPOError& e) { raise_runtime_error(e.display()); }

Ref floats_out(const std::vector<double>& v) {
    // PyList_SET_ITEM steals the reference handed over by release(). Every slot is filled before
    // the list is returned.
    Ref list = new_list((Py_ssize_t)v.size());
    for (size_t k = 0; k < v.size(); ++k) PyList_SET_ITEM(list.get(), (Py_ssize_t)k, f64(v[k]).release());
    return list;
}

// Each trial must be a str-keyed dict, and a wrong shape is a TypeError for `trials`. Its contents
// are read leniently, and any params it carries are ignored.
Ref fn_pareto_front(PyObject*, const Args& a) {
    std::vector<TrialResult> trials;
    try {
        Items it = sequence_items(a[0]);
        trials.reserve((size_t)it.n);
        for (Py_ssize_t k = 0; k < it.n; ++k) {
            PyObject* d = it.items[k];
            check_str_dict(d);
            TrialResult t;
            t.trial_id = lenient_i32(d, "trial_id");
            Ref values = Ref::borrow(PyDict_GetItemString(d, "values"));
            t.values = lenient_floats(values.get());
            t.state = lenient_state(d);
            trials.push_back(std::move(t));
        }
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(0));
    }
    // Read after the trials, so when both arguments are bad the trials error is the one raised.
    std::vector<StudyDirection> dirs = directions_arg(a, 1);
    auto front = compute_pareto_front(trials, dirs);
    if (auto* e = std::get_if<HPOError>(&front)) raise_hpo(*e);
    const auto& points = std::get<ParetoFront>(front).points;
    // Built directly as Python objects: non-finite objectives stay floats (nan, inf).
    Ref list = new_list((Py_ssize_t)points.size());
    for (size_t k = 0; k < points.size(); ++k) {
        Ref d = new_dict();
        // Always an empty dict, since the trials' parameters are never read.
        set_item(d.get(), "params", new_dict());
        set_item(d.get(), "objectives", floats_out(points[k].objectives));
        set_item(d.get(), "trial_id", i64(points[k].trial_id));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)k, d.release());
    }
    return list;
}

// Points are read like trials, except that "objectives" is looked up first and "values" is used
// only when that key is absent.
Ref fn_hypervolume(PyObject*, const Args& a) {
    std::vector<ParetoPoint> points;
    try {
        Items it = sequence_items(a[0]);
        for (Py_ssize_t k = 0; k < it.n; ++k) {
            PyObject* d = it.items[k];
            check_str_dict(d);
            ParetoPoint p;
            PyObject* obj = PyDict_GetItemString(d, "objectives");
            // A present "objectives" key wins even when its value is unusable. {"objectives":
            // None, "values": [1, 2]} gives a point with no objectives.
            Ref chosen = Ref::borrow(obj ? obj : PyDict_GetItemString(d, "values"));
            p.objectives = lenient_floats(chosen.get());
            p.trial_id = lenient_i32(d, "trial_id");
            points.push_back(std::move(p));
        }
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(0));
    }
    std::vector<StudyDirection> dirs = directions_arg(a, 1);
    std::vector<double> ref;
    try {
        Items it = sequence_items(a[2]);
        ref.reserve((size_t)it.n);
        // Unlike the objectives, the reference point is strict: one element that to_f64 cannot
        // convert fails the whole call, reported as `reference_point`.
        for (Py_ssize_t k = 0; k < it.n; ++k) ref.push_back(to_f64(it.items[k]));
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(2));
    }
    auto volume = compute_hypervolume_from_points(points, dirs, ref);
    if (auto* e = std::get_if<HPOError>(&volume)) raise_hpo(*e);
    return f64(std::get<double>(volume));
}

Ref fn_validate(PyObject*, const Args& a) {
    Str text = arg<Str>(a, 0);
    auto def = read_definition_text(text.text);
    // A JSON reading error becomes a ValueError prefixed "invalid: "; a broken rule becomes a
    // ValueError with validate's text. Success always returns True, never False.
    if (auto* e = std::get_if<kelvo_core::json::ReadError>(&def)) raise_value_error("invalid: " + e->text());
    if (auto problem = std::get<SearchSpaceDef>(def).validate()) raise_value_error(*problem);
    return boolean(true);
}

}  // namespace

void register_module(PyObject* m) {
    register_runner(m);
    // Static because each entry's address is passed to add_function, so the entries must outlive
    // the module's functions.
    static PyMethodDef fns[] = {
        method<kFrontSig, &fn_pareto_front>(
            "py_compute_pareto_front",
            "py_compute_pareto_front(trials, directions)\n--\n\n便捷函数：原生计算 Pareto 前沿并暴露给 Python"),
        method<kVolumeSig, &fn_hypervolume>(
            "py_compute_hypervolume",
            "py_compute_hypervolume(points, directions, reference_point)\n--\n\n便捷函数：原生计算超体积并暴露给 Python"),
        method<kValidateSig, &fn_validate>(
            "py_validate_search_space", "py_validate_search_space(def_json)\n--\n\n便捷函数：原生校验搜索空间"),
    };
    for (PyMethodDef& def : fns) add_function(m, &def, FunctionSelf::none);
    Ref version = str("0.11.0");
    add_attr(m, "__version__", version.get());
}

}  // namespace kelvo_hpo::python
