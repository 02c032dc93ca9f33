#include "ensemble/python/traits.hpp"

#include "core/log/log.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/signals.hpp"

#include <cstring>
#include <utility>

namespace kelvo_ensemble::python {

using namespace kelvo_bind;

namespace {

void log_failure(const char* what) {
    std::string detail = take_failure_text();  // always taken, so the error is cleared even without a sink
    kelvo_core::log::event(kelvo_core::log::Level::Error, kTraitsLogTarget, what + detail);
}

PyObject* float_list(const std::vector<double>& v) {
    PyObject* list = PyList_New((Py_ssize_t)v.size());
    if (!list) return nullptr;
    for (size_t i = 0; i < v.size(); ++i) {
        PyObject* f = PyFloat_FromDouble(v[i]);
        if (!f) {
            release(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, (Py_ssize_t)i, f);
    }
    return list;
}

// The protocol's keys, interned once (their hashes are cached) and kept for the process's life.
struct Keys {
    PyObject* market_features;
    PyObject* technical_indicators;
    PyObject* time_features;
    PyObject* action_type;
    PyObject* symbol;
    PyObject* quantity;
    PyObject* confidence;
};

const Keys* keys() {
    static Keys k{};
    static bool ready = false;
    if (ready) return &k;
    const char* names[] = {"market_features", "technical_indicators", "time_features", "action_type", "symbol",
                           "quantity", "confidence"};
    PyObject** slots[] = {&k.market_features, &k.technical_indicators, &k.time_features, &k.action_type, &k.symbol,
                          &k.quantity, &k.confidence};
    for (size_t i = 0; i < 7; ++i) {
        if (*slots[i]) continue;
        *slots[i] = PyUnicode_InternFromString(names[i]);
        if (!*slots[i]) return nullptr;
    }
    ready = true;
    return &k;
}

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Every model of one decision is handed its own dict and lists, but the float objects inside are immutable and can
// be shared: the lists of the last observation are kept as templates and copied for each call (hot path: saves one
// float allocation per value and model; bench/ensemble_predict.py). Used only with the interpreter lock held.
struct ListCache {
    std::vector<double> values[3];
    PyObject* lists[3] = {};

    bool fill(const Observation& obs) {
        const std::vector<double>* parts[3] = {&obs.market_features, &obs.technical_indicators, &obs.time_features};
        for (int i = 0; i < 3; ++i) {
            if (lists[i] && same_values(values[i], *parts[i])) continue;  // bitwise: -0.0 and NaN payloads kept
            PyObject* fresh = float_list(*parts[i]);
            if (!fresh) return false;
            xrelease(std::exchange(lists[i], fresh));
            values[i] = *parts[i];
        }
        return true;
    }
};

// The protocol's argument dict, or an empty Ref with the error pending.
Ref observation_dict(const Observation& obs) {
    static ListCache cache;
    const Keys* k = keys();
    if (!k || !cache.fill(obs)) return {};
    Ref d = Ref::steal(PyDict_New());
    if (!d) return {};
    PyObject* names[3] = {k->market_features, k->technical_indicators, k->time_features};
    for (int i = 0; i < 3; ++i) {
        Ref list = Ref::steal(PyList_GetSlice(cache.lists[i], 0, PY_SSIZE_T_MAX));
        if (!list || PyDict_SetItem(d.get(), names[i], list.get()) < 0) return {};
    }
    return d;
}

// d[key] for a dict or a dict subclass (whose own __getitem__ is honoured). Empty when absent or when the lookup
// raises; no error is left pending.
Ref lookup(PyObject* d, PyObject* key) {
    PyObject* v;
    if (PyDict_CheckExact(d)) {
        v = PyDict_GetItemWithError(d, key);  // borrowed
        Py_XINCREF(v);
    } else {
        v = watched([d, key] { return PyObject_GetItem(d, key); });
    }
    if (!v) clear_failure();
    return Ref::steal(v);
}

// The values of the four answer keys (new references; empty when absent or unreadable). Hot path: an exact dict
// whose keys are all exact str is read in one pass over its entries, comparing with the interned keys first (keys
// written as literals are interned too); any other mapping goes through one lookup per key.
struct AnswerValues {
    Ref action_type, symbol, quantity, confidence;
};

AnswerValues answer_values(PyObject* d, const Keys* k) {
    AnswerValues v;
    Ref* slots[] = {&v.action_type, &v.symbol, &v.quantity, &v.confidence};
    PyObject* names[] = {k->action_type, k->symbol, k->quantity, k->confidence};
    if (PyDict_CheckExact(d)) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        bool plain = true;
        while (PyDict_Next(d, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) {
                plain = false;
                break;
            }
            for (int i = 0; i < 4; ++i) {
                if (key == names[i] || PyUnicode_Compare(key, names[i]) == 0) {
                    *slots[i] = Ref::borrow(value);
                    break;
                }
            }
        }
        if (PyErr_Occurred()) clear_failure();
        if (plain) return v;
        for (Ref* s : slots) *s = Ref();
    }
    for (int i = 0; i < 4; ++i) *slots[i] = lookup(d, names[i]);
    return v;
}

std::optional<std::string> read_text(const Ref& v) {
    if (!v || !PyUnicode_Check(v.get())) return std::nullopt;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v.get(), &n);
    if (!p) {
        kelvo_bind::drop_error();
        return std::nullopt;
    }
    return std::string(p, (size_t)n);
}

std::optional<double> read_float(const Ref& v) {
    if (!v || PyUnicode_Check(v.get())) return std::nullopt;
    // Floats, ints, and anything with __float__ or __index__.
    double x = float_value(v.get());
    if (x == -1.0 && PyErr_Occurred()) {
        clear_failure();
        return std::nullopt;
    }
    return x;
}

ActionType read_action_type(const Ref& v) {
    if (!v || !PyUnicode_Check(v.get())) return ActionType::Hold;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v.get(), &n);
    if (!p) {
        kelvo_bind::drop_error();
        return ActionType::Hold;
    }
    std::string_view t(p, (size_t)n);
    if (t == "buy" || t == "Buy") return ActionType::Buy;
    if (t == "sell" || t == "Sell") return ActionType::Sell;
    return ActionType::Hold;
}

Action read_answer(PyObject* r) {
    Action a;
    a.confidence = 0.5;
    if (!PyDict_Check(r)) return a;
    AnswerValues v = answer_values(r, keys());  // keys are ready: the argument dict was built first
    a.action_type = read_action_type(v.action_type);
    a.symbol = read_text(v.symbol);
    a.quantity = read_float(v.quantity);
    a.confidence = read_float(v.confidence).value_or(0.5);
    return a;
}

}  // namespace

Action PyPolicy::predict(const Observation& obs) {
    InterpreterLock lock;  // callers hold it already; taken only when they do not
    // A Ctrl-C that arrived between calls (or during a model that never reaches the interpreter's own check) stops
    // the work here; an interruption raised below leaves through the same path, before any answer is recorded.
    if (kelvo_bind::signal_raised()) throw PyErrorSet{};
    Action answer;
    bool failed = true;
    Ref model = model_;  // held for the call, whatever the model does meanwhile
    Ref arg = model ? observation_dict(obs) : Ref();
    if (!model) {
        // cleared by the collector: answers neutrally without a call
    } else if (!arg) {
        log_failure("Failed to convert observation: ");
    } else {
        PyObject* argv[] = {arg.get()};
        Ref r = call(model.get(), argv, 1, OnFailure::Raise);
        release_here(arg);  // hot path: the argument and the answer go here, not kept aside
        if (!r) {
            log_failure("Python predict call failed: ");
        } else {
            answer = read_answer(r.get());
            failed = false;
            release_here(r);
        }
    }
    pending_ = answer_probabilities(answer, failed);
    return answer;
}

ActionProbabilities PyPolicy::action_probs(const Observation& obs) {
    if (!pending_) predict(obs);
    ActionProbabilities p = *pending_;
    pending_.reset();
    return p;
}

}  // namespace kelvo_ensemble::python
