// Python class TradingEnv: reads the configuration, action-space, market-data and reward arguments into the native
// environment, and hands observations and step information back as dicts.
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "rl/env/trading_env.hpp"
#include "rl/python/env.hpp"

#include "core/text/float_text.hpp"
#include "python/bind/callback.hpp"

#include <unordered_map>

namespace kelvo_rl::python {

using namespace kelvo_bind;
using kelvo_core::text::fixed;

namespace {

// A function-local static, so every call returns the same cell, the one handed to make_box_class
// at registration.
ClassCell& env_cell() {
    static ClassCell c;
    return c;
}

// ---- reading the arguments ----

// Interned key objects, made once: lookups and dict building skip hashing fresh strings (the step path is hot).
PyObject* key(const char* text) {
    // PyUnicode_InternFromString returns a new reference, or null with a Python error set; the
    // null case becomes a PyErrorSet throw.
    PyObject* k = PyUnicode_InternFromString(text);
    if (k == nullptr) throw PyErrorSet{};
    return k;  // kept for the life of the process
}
// Each use of the macro defines an accessor whose function-local static calls key() on the first
// call only, so later calls return the same interned object without touching the string table.
#define KELVO_KEY(name, text)                  \
    PyObject* name() {                         \
        static PyObject* k = key(text);        \
        return k;                              \
    }
KELVO_KEY(k_features, "features")
KELVO_KEY(k_feature_names, "feature_names")
KELVO_KEY(k_timestamp, "timestamp")
KELVO_KEY(k_portfolio_value, "portfolio_value")
KELVO_KEY(k_trades_executed, "trades_executed")
KELVO_KEY(k_transaction_costs, "transaction_costs")
KELVO_KEY(k_current_step, "current_step")
KELVO_KEY(k_done, "done")
KELVO_KEY(k_initial_capital, "initial_capital")
#undef KELVO_KEY

void put(PyObject* d, PyObject* k, Ref v) { check_status(PyDict_SetItem(d, k, v.get())); }

// A fresh dict already holding `keys` (values None), copied from a template made once: filling it then never
// resizes, which is most of the cost of building a small dict key by key.
Ref dict_with_keys(PyObject* (*const* keys)(), size_t n, PyObject*& cell) {
    // cell is the caller's own static template. The first call builds it with every key mapped to
    // None, and later calls only copy it, so each call site keeps one template for its key set.
    if (cell == nullptr) {
        Ref t = new_dict();
        for (size_t i = 0; i < n; ++i) check_status(PyDict_SetItem(t.get(), keys[i](), Py_None));
        cell = t.release();  // kept for the life of the process
    }
    // PyDict_Copy gives a new dict, and every key still holds None until the caller puts a value
    // for it.
    return check(PyDict_Copy(cell));
}

// d[key] as a strong reference, or empty when the key is absent. `lenient`: a failing lookup counts as absent.
Ref lookup(PyObject* d, const char* text, bool lenient) {
    // The key is made on each call, not cached like the KELVO_KEY accessors, so this path suits
    // one-off reads of constructor arguments rather than per-step work.
    Ref k = Ref::steal(key(text));
    PyObject* v = PyDict_GetItemWithError(d, k.get());
    // A null result is ambiguous: with no error pending it means the key is absent, and with an
    // error pending the lookup itself failed.
    if (v == nullptr && PyErr_Occurred()) {
        if (!lenient) throw PyErrorSet{};
        kelvo_bind::drop_error();
    }
    return Ref::borrow(v);
}


std::string text_value(PyObject* o) { return std::string(to_str_view(o)); }

// Unset keys keep EnvConfig's defaults, and with no config dict all of them stay. Lenient lookup
// only covers failing lookups: a value that is present goes straight to the conversion helpers, so
// a wrong type is not treated as absent.
EnvConfig read_config(PyObject* d) {
    EnvConfig c;
    if (d == nullptr) return c;
    if (Ref v = lookup(d, "initial_capital", true)) c.initial_capital = to_f64(v.get());
    if (Ref v = lookup(d, "transaction_cost", true)) c.transaction_cost = to_f64(v.get());
    if (Ref v = lookup(d, "slippage", true)) c.slippage = to_f64(v.get());
    if (Ref v = lookup(d, "max_steps", true)) c.max_steps = to_u64_in_range(v.get());
    if (Ref v = lookup(d, "seed", true)) c.seed = to_u64_in_range(v.get());
    if (Ref v = lookup(d, "symbol", true)) c.symbol = text_value(v.get());
    if (Ref v = lookup(d, "return_window", true)) c.return_window = to_u64_in_range(v.get());
    return c;
}

bool text_equals(PyObject* o, std::string_view expected) {
    // Non-str values, including None and the null of a missing key, compare unequal instead of
    // raising, so an unknown "type" string falls through to the continuous branch.
    return o != nullptr && PyUnicode_Check(o) && utf8(o) == expected;
}

// A float, or `fallback` when absent or not convertible.
double float_or(PyObject* d, const char* key, double fallback) {
    Ref v = lookup(d, key, true);
    if (!v) return fallback;
    double x = float_value(v.get());
    // float_value reports failure the CPython way, as -1.0 with an error set. A genuine -1.0 has
    // no error pending and is returned as is, while any failure is cleared and replaced by
    // fallback, so {"min": "abc"} reads as -1.0.
    if (x == -1.0 && PyErr_Occurred()) {
        kelvo_bind::clear_failure();
        return fallback;
    }
    return x;
}

ActionSpace read_action_space(PyObject* d) {
    // With no action_space argument the space is continuous with its default bounds.
    if (d == nullptr) return ContinuousActionSpace{};
    Ref type = lookup(d, "type", true);
    if (text_equals(type.get(), "discrete")) {
        // Strict lookup: a failing lookup raises here, and an absent key raises ValueError just
        // below.
        Ref bins = lookup(d, "n_quantity_bins", false);
        if (!bins) raise_value_error("discrete action_space needs n_quantity_bins");
        uint64_t n = to_u64_in_range(bins.get());
        // Values of n above this bound are rejected; at the bound itself, 2 * n + 1 equals
        // UINT64_MAX exactly.
        if (n > (UINT64_MAX - 1) / 2) raise_out_of_range();
        Ref direction = lookup(d, "direction", true);
        // Only the exact strings long_only and short_only select a side; a missing, misspelled or
        // non-str direction means Both.
        TradeDirection dir = text_equals(direction.get(), "long_only")    ? TradeDirection::LongOnly
                             : text_equals(direction.get(), "short_only") ? TradeDirection::ShortOnly
                                                                          : TradeDirection::Both;
        return DiscreteActionSpace::make(n, dir);
    }
    ContinuousActionSpace space;
    // Each bound falls back on its own, so {"max": 2} gives the range -1.0 to 2.0.
    space.low = float_or(d, "min", -1.0);
    space.high = float_or(d, "max", 1.0);
    return space;
}

// None and "pnl" both select PnLReward with fixed arguments. "sharpe" and "sortino" share one
// configuration (window 20, risk-free 0, scale 1, cap 10) and differ only in the last flag.
std::unique_ptr<RewardFn> choose_reward(const std::optional<Str>& name) {
    if (!name || name->text == "pnl") return std::make_unique<PnLReward>(1.0, 0.0, false);
    if (name->text == "sharpe" || name->text == "sortino") {
        auto r = SharpeReward::create(20, 0.0, 1.0, 10.0, name->text == "sortino");
        // create only fails for a cap that is negative or NaN, and the cap passed here is 10.0, so
        // value() is taken without a check.
        return std::make_unique<SharpeReward>(std::move(r.value()));
    }
    // Any other name, including a differently cased one, becomes a ValueError that names it.
    raise_value_error("unknown reward type: " + std::string(name->text));
}

// Each item must be a dict holding all six keys. timestamp converts to an unsigned 64-bit value
// and the others convert to doubles. Bars keep list order, and a missing key raises ValueError,
// for example "missing key: close".
std::vector<MarketBar> read_market_data(PyObject* list) {
    // A copy of the list holds every bar dict strongly while later values convert.
    Ref items = check(PyList_GetSlice(list, 0, PyList_GET_SIZE(list)));
    // The size is read from the copy, so the caller changing its list cannot shift indices during
    // the loop.
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    std::vector<MarketBar> bars;
    bars.reserve((size_t)n);
    static const char* const kKeys[] = {"timestamp", "open", "high", "low", "close", "volume"};
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* d = PyList_GET_ITEM(items.get(), i);
        if (!PyDict_Check(d)) raise_not_instance(d, "PyDict");
        // keep holds the dict strongly, so a conversion that runs Python code cannot free it
        // mid-read.
        Ref keep = Ref::borrow(d);
        MarketBar b;
        // fields is indexed in step with kKeys. Slot 0 is null because timestamp takes the integer
        // path instead.
        double* fields[] = {nullptr, &b.open, &b.high, &b.low, &b.close, &b.volume};
        for (int k = 0; k < 6; ++k) {
            Ref v = lookup(d, kKeys[k], false);
            if (!v) raise_value_error(std::string("missing key: ") + kKeys[k]);
            if (k == 0) b.timestamp = to_u64_in_range(v.get());
            else *fields[k] = to_f64(v.get());
        }
        bars.push_back(b);
    }
    return bars;
}

// The observation space is fixed: window 1 over close (z-scored) and volume (not normalised), so
// each observation carries two values.
std::unique_ptr<ObservationSpace> default_observation_space() {
    std::vector<FeatureConfig> features;
    features.push_back({"close", FeatureSource{PriceField{"close"}}, NormalizerKind::ZScore, std::nullopt});
    features.push_back({"volume", FeatureSource{VolumeField{"volume"}}, NormalizerKind::Noop, std::nullopt});
    auto space = DefaultObservationSpace::create(1, std::move(features));
    // create validates the fixed feature list; a failure here surfaces as RuntimeError rather than
    // as a configuration error.
    if (!space.ok()) raise_runtime_error(space.error().message());
    return std::make_unique<DefaultObservationSpace>(std::move(space.value()));
}

constexpr std::string_view kActionTypeError = "action must be int (discrete) or list[float] (continuous)";

// An int that fits an unsigned 64-bit index is a discrete action; any other non-str sequence of numbers is a
// continuous one.
Action read_action(PyObject* o) {
    // Ints and objects with __index__ are tried first. An exact int is used directly; other
    // objects go through PyNumber_Index, which can run Python code, hence watched. A negative or
    // too large value clears its error and falls through, and because a plain int is not a
    // sequence, step(-1) ends as TypeError.
    if (PyLong_Check(o) || PyIndex_Check(o)) {
        Ref idx = Ref::steal(PyLong_CheckExact(o) ? Py_NewRef(o) : watched([o] { return PyNumber_Index(o); }));
        if (idx) {
            unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
            // -1 cast to unsigned is ULLONG_MAX, and it means failure only when an error is
            // pending, so 2**64 - 1 itself is a valid index.
            if (!(v == (unsigned long long)-1 && PyErr_Occurred())) return Action::discrete(v);
        }
        kelvo_bind::clear_failure();
    }
    // str is rejected even though it is a sequence, so "buy" raises TypeError instead of becoming
    // a list of characters.
    if (PyUnicode_Check(o) || !PySequence_Check(o)) raise_type_error(kActionTypeError);
    // A snapshot: the caller's list cannot change under us.
    Ref seq = Ref::steal(watched([o] { return PySequence_Tuple(o); }));
    if (!seq) {
        kelvo_bind::clear_failure();
        raise_type_error(kActionTypeError);
    }
    // An empty sequence becomes an empty continuous action.
    const Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
    std::vector<double> values;
    values.reserve((size_t)n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        double x = float_value(PyTuple_GET_ITEM(seq.get(), i));
        // A genuine -1.0 element passes. The first element that does not convert has its error
        // cleared and replaced by the common TypeError message.
        if (x == -1.0 && PyErr_Occurred()) {
            kelvo_bind::clear_failure();
            raise_type_error(kActionTypeError);
        }
        values.push_back(x);
    }
    return Action::continuous(std::move(values));
}

// EpisodeDone and DataExhausted become StopIteration; every other environment error is a
// ValueError that carries the error's message.
[[noreturn]] void raise_env_error(const EnvError& e) {
    bool stop = e.kind == EnvError::Kind::EpisodeDone || e.kind == EnvError::Kind::DataExhausted;
    raise(stop ? PyExc_StopIteration : PyExc_ValueError, e.message());
}

// Feature names repeat every step: their str objects are made once per distinct name.
// New reference.
PyObject* name_object(const std::string& name) {
    static auto* cache = new std::unordered_map<std::string, PyObject*>();  // lives as long as the process
    // A hit returns the cached object with one new reference for the caller, which hands that
    // reference to a list slot.
    if (auto it = cache->find(name); it != cache->end()) {
        Py_INCREF(it->second);
        return it->second;
    }
    PyObject* s = PyUnicode_FromStringAndSize(name.data(), (Py_ssize_t)name.size());
    if (s == nullptr) throw PyErrorSet{};
    // The cache stops growing at 4096 names. The extra incref is the map's own reference, and s
    // keeps its original one for the caller.
    if (cache->size() < 4096) {  // beyond that, names are made afresh
        Py_INCREF(s);
        cache->emplace(name, s);
    }
    return s;
}

// Builds {features, feature_names, timestamp}: features as floats, names as shared str objects,
// and timestamp as an int, or None when the observation has none.
Ref observation_dict(const Observation& obs) {
    static PyObject* (*const keys[])() = {k_features, k_feature_names, k_timestamp};
    static PyObject* tmpl = nullptr;
    Ref d = dict_with_keys(keys, 3, tmpl);
    Ref features = new_list((Py_ssize_t)obs.features.size());
    for (size_t i = 0; i < obs.features.size(); ++i)
        PyList_SET_ITEM(features.get(), (Py_ssize_t)i, f64(obs.features[i]).release());
    Ref names = new_list((Py_ssize_t)obs.feature_names.size());
    for (size_t i = 0; i < obs.feature_names.size(); ++i) {
        PyObject* n = name_object(obs.feature_names[i]);
        PyList_SET_ITEM(names.get(), (Py_ssize_t)i, n);
    }
    put(d.get(), k_features(), std::move(features));
    put(d.get(), k_feature_names(), std::move(names));
    put(d.get(), k_timestamp(), obs.timestamp ? u64(*obs.timestamp) : none());
    return d;
}

// All six keys are overwritten in a fixed order, so no None from the template survives.
Ref info_dict(const EnvInfo& info) {
    static PyObject* (*const keys[])() = {k_portfolio_value, k_trades_executed, k_transaction_costs, k_current_step,
                                          k_done, k_initial_capital};
    static PyObject* tmpl = nullptr;
    Ref d = dict_with_keys(keys, 6, tmpl);
    put(d.get(), k_portfolio_value(), f64(info.portfolio_value));
    put(d.get(), k_trades_executed(), u64(info.trades_executed));
    put(d.get(), k_transaction_costs(), f64(info.transaction_costs));
    put(d.get(), k_current_step(), u64(info.current_step));
    put(d.get(), k_done(), boolean(info.done));
    put(d.get(), k_initial_capital(), f64(info.initial_capital));
    return d;
}

// ---- the class ----

const Signature kNewSig{"TradingEnv", {"config", "action_space", "market_data", "reward"}, 0};
// step takes one argument, the action, which read_action converts.
const Signature kStepSig{"TradingEnv.step", {"action"}};

// config, action_space and reward are all read before market_data is checked, so a bad reward name
// is reported even when market_data is also missing. TradingEnv::create takes ownership of every
// part, and its errors go through raise_env_error.
Ref env_new(PyTypeObject* type, const Args& a) {
    auto config_arg = arg_or<std::optional<Dict>>(a, 0, std::nullopt);
    auto space_arg = arg_or<std::optional<Dict>>(a, 1, std::nullopt);
    auto data_arg = arg_or<std::optional<List>>(a, 2, std::nullopt);
    auto reward_arg = arg_or<std::optional<Str>>(a, 3, std::nullopt);
    EnvConfig config = read_config(config_arg ? config_arg->obj : nullptr);
    ActionSpace space = read_action_space(space_arg ? space_arg->obj : nullptr);
    std::unique_ptr<ObservationSpace> observation = default_observation_space();
    std::unique_ptr<RewardFn> reward = choose_reward(reward_arg);
    if (!data_arg) raise_value_error("market_data is required");
    std::vector<MarketBar> bars = read_market_data(data_arg->obj);
    auto env = TradingEnv::create(std::move(config), std::move(space), std::move(observation), std::move(reward),
                                  std::move(bars));
    if (!env.ok()) raise_env_error(env.error());
    return new_box<TradingEnv>(type, std::move(env.value()));
}

// reset needs write access to the boxed environment; its error goes through raise_env_error, the
// same as step's.
Ref env_reset(PyObject* self) {
    Write<TradingEnv> env(self);
    auto obs = env->reset();
    if (!obs.ok()) raise_env_error(obs.error());
    return observation_dict(obs.value());
}

Ref env_step(PyObject* self, const Args& a) {
    Action action = read_action(a[0]);  // converted before the borrow: a re-entrant conversion sees a free object
    // The write borrow ends when the lambda returns, before the result dicts are built, and the
    // step result is moved out of it.
    StepResult r = [&] {
        Write<TradingEnv> env(self);
        auto out = env->step(action);
        if (!out.ok()) raise_env_error(out.error());
        return std::move(out.value());
    }();
    Ref obs = observation_dict(r.observation);
    Ref reward = f64(r.reward);
    Ref done = boolean(r.done);
    Ref info = info_dict(r.info);
    // Gymnasium order is (observation, reward, terminated, truncated, info): done fills terminated
    // and truncated is always None. PyTuple_Pack adds its own references, so the Refs still
    // release theirs.
    return check(PyTuple_Pack(5, obs.get(), reward.get(), done.get(), Py_None, info.get()));
}

// A read borrow is enough. Example output: step=3/100 | value=$10012.50 | cash=$512.50 |
// pos=1.0000 | trades=2 | cost=$0.20 | done=false.
Ref env_render(PyObject* self) {
    Read<TradingEnv> env(self);
    const AccountState& acc = env->account();
    return str("step=" + std::to_string(env->current_step()) + "/" + std::to_string(env->bar_count()) +
               " | value=$" + fixed(acc.portfolio_value, 2) + " | cash=$" + fixed(acc.cash, 2) +
               " | pos=" + fixed(acc.position, 4) + " | trades=" + std::to_string(env->trades_executed()) +
               " | cost=$" + fixed(env->transaction_costs(), 2) + " | done=" + (env->done() ? "true" : "false"));
}

// Takes the write borrow and returns None without otherwise touching the environment.
Ref env_close(PyObject* self) {
    Write<TradingEnv> env(self);
    return none();
}

Ref env_repr(PyObject* self) {
    Read<TradingEnv> env(self);
    return str("TradingEnv(step=" + std::to_string(env->current_step()) + ", done=" + (env->done() ? "true" : "false") +
               ", portfolio=" + fixed(env->account().portfolio_value, 2) + ")");
}

// Read-only properties: each takes a short read borrow, and info builds a fresh dict on every
// access.
Ref env_done(PyObject* self) { return boolean(Read<TradingEnv>(self)->done()); }
Ref env_info(PyObject* self) { return info_dict(Read<TradingEnv>(self)->info()); }
Ref env_current_step(PyObject* self) { return u64(Read<TradingEnv>(self)->current_step()); }
Ref env_portfolio_value(PyObject* self) { return f64(Read<TradingEnv>(self)->account().portfolio_value); }

}  // namespace

// The method and property tables are static because the type keeps pointers to them, and each ends
// with the all-null sentinel entry that CPython requires.
void register_trading_env(PyObject* m) {
    static PyMethodDef methods[] = {
        method0<&env_reset>("reset", "重置环境，返回初始观测 dict"),
        method<kStepSig, &env_step>("step",
                                    "执行一步，返回 `(observation, reward, terminated, "
                                    "truncated, info)`"),
        method0<&env_render>("render", "渲染环境状态"),
        method0<&env_close>("close", "关闭环境（保留接口兼容 Gymnasium）"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&env_done>("done", "是否已结束"),
        property<&env_info>("info", "信息 dict"),
        property<&env_current_step>("current_step", "当前步"),
        property<&env_portfolio_value>("portfolio_value", "组合市值"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "TradingEnv",
        .doc = "Python 可见的 `TradingEnv` 包装",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kNewSig, &env_new>,
        .repr = &unary<&env_repr>,
    };
    // The class is built against the shared env_cell(), the same cell whichever module registers
    // it.
    add_class(m, make_box_class<TradingEnv>(env_cell(), spec));
}

}  // namespace kelvo_rl::python
