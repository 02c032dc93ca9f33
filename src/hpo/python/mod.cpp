// Python class HPORunner and the JSON bridge. The runner reads its configuration once (dict -> json.dumps -> the
// lenient reader), and `run` drives the outside study package kelvo_hpo through six calls: import the runner
// module, build the pruner and sampler configurations, build the study, run it, collect its trials. Results are
// built as Python objects directly; nothing is evaluated. The study's storage text may hold credentials: it goes
// to the study and nowhere else (no repr, no message).
#include "hpo/python/mod.hpp"

#include "hpo/config.hpp"
#include "hpo/pareto.hpp"
#include "hpo/result.hpp"
#include "python/bind/nesting.hpp"
#include "python/bind/json_text.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "python/bind/callback.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace kelvo_hpo::python {

using namespace kelvo_bind;
using Json = nlohmann::ordered_json;

// ---- JSON bridge ----

Ref json_to_py(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return none();
        case Json::value_t::boolean: return boolean(v.get<bool>());
        // Unsigned and signed integers are kept apart, so values above the int64 range still
        // arrive as Python ints.
        case Json::value_t::number_unsigned: return u64(v.get<uint64_t>());
        case Json::value_t::number_integer: return i64(v.get<int64_t>());
        case Json::value_t::number_float: return f64(v.get<double>());
        case Json::value_t::string: return str(v.get_ref<const std::string&>());
        case Json::value_t::array: {
            Ref list = new_list((Py_ssize_t)v.size());
            Py_ssize_t i = 0;
            // PyList_SET_ITEM takes over the released reference, so each item ends up owned once,
            // by the list.
            for (const Json& item : v) PyList_SET_ITEM(list.get(), i++, json_to_py(item).release());
            return list;
        }
        case Json::value_t::object: {
            std::vector<std::pair<const std::string*, const Json*>> entries;
            for (auto it = v.begin(); it != v.end(); ++it) entries.emplace_back(&it.key(), &it.value());
            // Keys are sorted by byte value before insertion, so the Python dict's order does not
            // depend on the JSON object's insertion order.
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            Ref d = new_dict();
            for (const auto& [k, value] : entries) {
                Ref key = str(*k);
                Ref val = json_to_py(*value);
                check_status(PyDict_SetItem(d.get(), key.get(), val.get()));
            }
            return d;
        }
        // Any other kind, such as a discarded value, becomes None.
        default: return none();
    }
}

namespace {

// ordered_json keeps insertion order, so sorting the entries first yields an object whose keys
// iterate in ascending order.
Json sorted_object(std::vector<std::pair<std::string, Json>> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json o = Json::object();
    for (auto& [k, v] : entries) o[k] = std::move(v);
    return o;
}

}  // namespace

Json py_to_json(PyObject* o) {
    if (o == Py_None) return Json(nullptr);
    // This comes before the integer path because Python's bool is an int subclass, and True would
    // otherwise become 1.
    if (PyBool_Check(o)) return Json(o == Py_True);
    if (auto x = index_as_i64(o)) return Json(*x);
    // Reached by floats, by ints the line above did not convert, and by any object with a float
    // slot.
    if (PyFloat_Check(o) || PyLong_Check(o) || (Py_TYPE(o)->tp_as_number && Py_TYPE(o)->tp_as_number->nb_float)) {
        double x = float_value(o);
        // -1.0 is also a real result, so only a pending Python error marks failure. Once that
        // error is cleared, the value falls through the remaining checks and ends in the TypeError
        // below.
        if (x == -1.0 && PyErr_Occurred()) {
            kelvo_bind::clear_failure();  // an int too large even for a float: unsupported below
        } else {
            if (!std::isfinite(x)) raise_value_error("non-finite number");
            return Json(x);
        }
    }
    if (PyUnicode_Check(o)) return Json(std::string(utf8(o)));
    if (PyList_Check(o)) {
        kelvo_bind::Nesting guard(" while converting a parameter value");
        Json a = Json::array();
        // The size is read again on each step and each item is held by its own reference. A
        // conversion that shrinks the list therefore cannot read past its end or free the item in
        // use.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
            Ref item = Ref::borrow(PyList_GET_ITEM(o, i));  // the list may change under a conversion
            a.push_back(py_to_json(item.get()));
        }
        return a;
    }
    if (PyDict_Check(o)) {
        kelvo_bind::Nesting guard(" while converting a parameter value");
        // A snapshot of the entries: a value's conversion may run Python code that changes the dict.
        Ref items = check(PyDict_Items(o));
        std::vector<std::pair<std::string, Json>> entries;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            // Non-str keys fail here instead of being turned into text, since JSON object keys are
            // text.
            if (!PyUnicode_Check(key)) raise_not_instance(key, "str");
            std::string name(utf8(key));
            Json value = py_to_json(PyTuple_GET_ITEM(pair, 1));
            entries.emplace_back(std::move(name), std::move(value));
        }
        return sorted_object(std::move(entries));
    }
    raise_type_error("unsupported type: " + type_name(o));
}

Ref params_to_py(const Params& params) {
    Ref d = new_dict();
    for (const auto& [name, value] : params) {  // std::map: byte-wise name order
        Ref key = str(name);
        Ref val = json_to_py(value);
        check_status(PyDict_SetItem(d.get(), key.get(), val.get()));
    }
    return d;
}

namespace {

ClassCell& runner_cell() {
    // A function-local static, created on first use and shared by every call.
    static ClassCell c;
    return c;
}

const Signature kNewSig{"HPORunner", {"config"}};
const Signature kRunSig{"HPORunner.run", {"objective_fn"}};

Ref runner_new(PyTypeObject* type, const Args& a) {
    Dict config = arg<Dict>(a, 0);
    // The dict goes through json.dumps text so the same lenient reader handles it as any other
    // JSON; a value json.dumps rejects fails here, before the reader runs.
    Ref text = json_dumps(config.obj);
    auto read = read_hpo_config(to_str_view(text.get()));
    // A read failure becomes ValueError "invalid config: ...", and no object is created.
    if (auto* err = std::get_if<kelvo_core::json::ReadError>(&read)) raise_value_error("invalid config: " + err->text());
    return new_box<HPOConfig>(type, std::move(std::get<HPOConfig>(read)));
}

Ref runner_repr(PyObject* self) {
    Read<HPOConfig> c(self);
    // Only the study name and the run counts appear; storage is left out because it may hold
    // credentials.
    return str("HPORunner(study=" + c->study.study_name + ", n_trials=" + std::to_string(c->hpo.n_trials) +
               ", n_jobs=" + std::to_string(c->hpo.n_jobs) + ")");
}

Ref space_entry(const SearchSpaceDef& d) {
    using Kind = SearchSpaceDef::Kind;
    Ref e = new_dict();
    set_item(e.get(), "type", str(kind_text(d.kind)));
    // Each kind emits only its own keys: bounds for the ranges, plus step for IntUniform, and
    // choices for the list kinds.
    switch (d.kind) {
        case Kind::Uniform:
        case Kind::LogUniform:
            set_item(e.get(), "low", f64(d.low));
            set_item(e.get(), "high", f64(d.high));
            break;
        case Kind::IntUniform:
            set_item(e.get(), "low", i64(d.int_low));
            set_item(e.get(), "high", i64(d.int_high));
            set_item(e.get(), "step", i64(d.step));
            break;
        // Discrete values go out as floats, while Choice and Categorical values keep their JSON
        // type.
        case Kind::Discrete: {
            Ref list = new_list((Py_ssize_t)d.discrete.size());
            for (size_t k = 0; k < d.discrete.size(); ++k)
                PyList_SET_ITEM(list.get(), (Py_ssize_t)k, f64(d.discrete[k]).release());
            set_item(e.get(), "choices", std::move(list));
            break;
        }
        case Kind::Choice:
        case Kind::Categorical: {
            Ref list = new_list((Py_ssize_t)d.choices.size());
            for (size_t k = 0; k < d.choices.size(); ++k)
                PyList_SET_ITEM(list.get(), (Py_ssize_t)k, json_to_py(d.choices[k]).release());
            set_item(e.get(), "choices", std::move(list));
            break;
        }
    }
    return e;
}

Ref get_item(PyObject* o, const char* key) {
    Ref k = str(key);
    // PyObject_GetItem accepts any mapping, not just a dict; a missing key fails the whole read.
    return check(watched([&] { return PyObject_GetItem(o, k.get()); }));
}

// One trial mapping of the study's results, keys read in order; unknown state texts read as failed.
TrialResult read_trial(PyObject* t) {
    TrialResult r;
    // The keys are read in this order, so when several keys are faulty, the first one listed here
    // decides the error.
    Ref id = get_item(t, "trial_id");
    r.trial_id = to_i32(id.get());
    Ref state = get_item(t, "state");
    std::string_view s = to_str_view(state.get());
    // Only all-lowercase or all-uppercase texts match; "Complete", for example, reads as Failed.
    if (s == "running" || s == "RUNNING") r.state = TrialState::Running;
    else if (s == "complete" || s == "COMPLETE") r.state = TrialState::Complete;
    else if (s == "pruned" || s == "PRUNED") r.state = TrialState::Pruned;
    else r.state = TrialState::Failed;
    Ref values = get_item(t, "values");
    // Copying a non-str sequence into a tuple first means the conversion below works on a fixed
    // copy.
    if (PySequence_Check(values.get()) && !PyUnicode_Check(values.get()))  // a snapshot, as above
        values = check(watched([&] { return PySequence_Tuple(values.get()); }));
    r.values = from_py<std::vector<double>>(values.get());
    Ref duration = get_item(t, "duration_ms");
    r.duration_ms = index_as<uint64_t>(duration.get()).value_or(0);  // 0 for anything but an unsigned integer
    Ref params = get_item(t, "params");
    // params must be a real dict; a mapping of another type raises before any entry is read.
    if (!PyDict_Check(params.get())) raise_not_instance(params.get(), "dict");
    Ref items = check(PyDict_Items(params.get()));  // a snapshot, as in py_to_json
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        if (!PyUnicode_Check(key)) raise_not_instance(key, "str");
        std::string name(utf8(key));
        // Values go through py_to_json, so reported parameters follow the same type and finiteness
        // rules as any other value.
        r.params[name] = py_to_json(PyTuple_GET_ITEM(pair, 1));
    }
    return r;
}

Ref floats_out(const std::vector<double>& v) {
    Ref list = new_list((Py_ssize_t)v.size());
    for (size_t k = 0; k < v.size(); ++k) PyList_SET_ITEM(list.get(), (Py_ssize_t)k, f64(v[k]).release());
    return list;
}

Ref trial_result_to_py_dict(const TrialResult& t) {
    Ref d = new_dict();
    set_item(d.get(), "trial_id", i64(t.trial_id));
    set_item(d.get(), "params", params_to_py(t.params));
    set_item(d.get(), "values", floats_out(t.values));
    set_item(d.get(), "state", str(state_text(t.state)));
    set_item(d.get(), "duration_ms", u64(t.duration_ms));
    // Each intermediate value becomes a (step, value) tuple, in stored order.
    Ref steps = new_list((Py_ssize_t)t.intermediate_values.size());
    for (size_t k = 0; k < t.intermediate_values.size(); ++k) {
        Ref step = u64(t.intermediate_values[k].first);
        Ref value = f64(t.intermediate_values[k].second);
        PyList_SET_ITEM(steps.get(), (Py_ssize_t)k, check(PyTuple_Pack(2, step.get(), value.get())).release());
    }
    set_item(d.get(), "intermediate_values", std::move(steps));
    return d;
}

Ref result_to_py_dict(const HPOResult& r) {
    Ref d = new_dict();
    set_item(d.get(), "best_trial", r.best_trial ? trial_result_to_py_dict(*r.best_trial) : none());
    Ref all = new_list((Py_ssize_t)r.all_trials.size());
    // n_complete counts only trials in state Complete, in the same pass that converts them.
    size_t complete = 0;
    for (size_t k = 0; k < r.all_trials.size(); ++k) {
        if (r.all_trials[k].state == TrialState::Complete) ++complete;
        PyList_SET_ITEM(all.get(), (Py_ssize_t)k, trial_result_to_py_dict(r.all_trials[k]).release());
    }
    set_item(d.get(), "all_trials", std::move(all));
    set_item(d.get(), "param_importances", new_dict());
    // pareto_front is a list of {trial_id, params, objectives} dicts when a front was computed,
    // and None otherwise.
    if (r.pareto_front) {
        const auto& points = r.pareto_front->points;
        Ref front = new_list((Py_ssize_t)points.size());
        for (size_t k = 0; k < points.size(); ++k) {
            Ref p = new_dict();
            set_item(p.get(), "trial_id", i64(points[k].trial_id));
            set_item(p.get(), "params", params_to_py(points[k].params));
            set_item(p.get(), "objectives", floats_out(points[k].objectives));
            PyList_SET_ITEM(front.get(), (Py_ssize_t)k, p.release());
        }
        set_item(d.get(), "pareto_front", std::move(front));
    } else {
        set_item(d.get(), "pareto_front", none());
    }
    set_item(d.get(), "elapsed_ms", u64(r.elapsed_ms));
    set_item(d.get(), "n_complete", u64(complete));
    return d;
}

Ref call0(PyObject* callable) { return check(watched([&] { return PyObject_CallNoArgs(callable); })); }

Ref runner_run(PyObject* self, const Args& a) {
    PyObject* objective_fn = a[0];
    Read<HPOConfig> cfg(self);  // shared: a re-entrant run or repr from the objective is allowed

    // Every search-space entry is validated before anything is imported or built, so a bad entry
    // raises ValueError "name: problem" without touching the study package.
    for (const auto& [name, def] : cfg->search_space)
        if (auto problem = def.validate()) raise_value_error(name + ": " + *problem);

    Ref space = new_dict();
    for (const auto& [name, def] : cfg->search_space) {
        Ref key = str(name);
        Ref entry = space_entry(def);
        check_status(PyDict_SetItem(space.get(), key.get(), entry.get()));
    }

    // Each step below fails with the Python error of that step, so a missing module or attribute
    // stops the run before the study exists.
    Ref runner_mod = check(watched([&] { return PyImport_ImportModule("kelvo_hpo.optuna_runner"); }));
    Ref optuna_hpo = check(watched([&] { return PyObject_GetAttrString(runner_mod.get(), "OptunaHPO"); }));
    Ref types_mod = check(watched([&] { return PyImport_ImportModule("kelvo_hpo.types"); }));
    Ref pruner_cls = check(watched([&] { return PyObject_GetAttrString(types_mod.get(), "PrunerConfig"); }));
    // Pruner and sampler configurations are built with no arguments, so the outside study gets
    // their defaults rather than the pruner and sampler read from the config.
    Ref pruner = call0(pruner_cls.get());
    Ref sampler_cls = check(watched([&] { return PyObject_GetAttrString(types_mod.get(), "SamplerConfig"); }));
    Ref sampler = call0(sampler_cls.get());

    // Single yields one direction and Multi its whole list, which may be empty; each direction
    // becomes the text "minimize" or "maximize" in a tuple.
    std::vector<StudyDirection> dirs = cfg->objective.def.to_optuna_directions();
    Ref directions = check(PyTuple_New((Py_ssize_t)dirs.size()));
    for (size_t k = 0; k < dirs.size(); ++k)
        PyTuple_SET_ITEM(directions.get(), (Py_ssize_t)k, str(direction_text(dirs[k])).release());
    Ref study_name = str(cfg->study.study_name);
    Ref storage = str(cfg->study.storage ? *cfg->study.storage : std::string("None"));
    // Positional order matters: space, objective, study name, directions, pruner, sampler,
    // storage.
    PyObject* ctor_args[] = {space.get(), objective_fn, study_name.get(), directions.get(),
                             pruner.get(), sampler.get(), storage.get()};
    Ref study = check(watched([&] { return PyObject_Vectorcall(optuna_hpo.get(), ctor_args, 7, nullptr); }));

    Ref n_trials = u64(cfg->hpo.n_trials);
    Ref n_jobs = u64(cfg->hpo.n_jobs);
    Ref timeout = cfg->hpo.timeout_seconds ? u64(*cfg->hpo.timeout_seconds) : none();
    Ref run_name = str("run");
    // Vectorcall method calls take the receiver as the first argument, so study heads the array
    // and the method gets three arguments.
    PyObject* run_args[] = {study.get(), n_trials.get(), n_jobs.get(), timeout.get()};
    // elapsed_ms covers only the run call, not the setup before it or the collection after it.
    auto started = std::chrono::steady_clock::now();
    check(watched([&] { return PyObject_VectorcallMethod(run_name.get(), run_args, 4, nullptr); }));
    auto elapsed = std::chrono::steady_clock::now() - started;

    Ref collected = check(watched([&] { return PyObject_CallMethod(study.get(), "collect_results", nullptr); }));
    HPOResult result;
    result.study = cfg->study;
    result.elapsed_ms = (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    {
        PyObject* c = collected.get();
        // A str is a sequence of characters, so it is rejected before the sequence check would
        // accept it.
        if (PyUnicode_Check(c)) raise_type_error(kStrToVecReason);
        if (!PySequence_Check(c)) raise_not_instance(c, "Sequence");
        // Reading a trial may run Python code; the snapshot stays as it is.
        Ref seq = check(watched([&] { return PySequence_Tuple(c); }));
        // Trials are read in sequence order, and one malformed trial aborts the whole result.
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(seq.get()); ++k)
            result.all_trials.push_back(read_trial(PyTuple_GET_ITEM(seq.get(), k)));
    }

    // Zero directions (an empty Multi list) give neither a best trial nor a Pareto front; one
    // direction gives a best trial; two or more give a front.
    if (dirs.size() < 2) {
        if (dirs.size() == 1) result.best_trial = best_trial(result.all_trials, dirs[0]);
    } else {
        auto front = compute_pareto_front(result.all_trials, dirs);
        // A front error is raised as RuntimeError carrying the HPOError display text.
        if (auto* e = std::get_if<HPOError>(&front)) raise_runtime_error(e->display());
        result.pareto_front = std::move(std::get<ParetoFront>(front));
    }
    return result_to_py_dict(result);
}

}  // namespace

void register_runner(PyObject* m) {
    // The method table is static because CPython keeps using it after registration; the all-null
    // entry marks its end.
    static PyMethodDef methods[] = {
        method<kRunSig, &runner_run>(
            "run",
            "运行 HPO，objective_fn 是 Python 可调用对象\n\nArgs:\n- objective_fn: "
            "`Callable[[dict], list[float]]`\n\nReturns:\n- dict（含 `best_trial` / `all_trials` / `pareto_front` / "
            "`param_importances`）"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "HPORunner",
        .doc = "HPO 运行器（Python 接口）",
        .methods = methods,
        .tp_new = &constructor<kNewSig, &runner_new>,
        .repr = &unary<&runner_repr>,
    };
    // The class boxes an HPOConfig, which runner_new fills and which run and repr read.
    add_class(m, make_box_class<HPOConfig>(runner_cell(), spec));
}

}  // namespace kelvo_hpo::python
