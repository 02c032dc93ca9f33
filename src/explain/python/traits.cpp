#include "explain/python/traits.hpp"

#include "core/log/log.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/signals.hpp"
#include "python/bind/convert.hpp"

namespace kelvo_explain::python {

using namespace kelvo_bind;

namespace {

// "{str(type)}: {str(exception)}" of the pending exception, e.g. "<class 'ValueError'>: bad", which is cleared.
std::string take_python_error() {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    watched([&] { PyErr_NormalizeException(&t, &v, &tb); });
    std::string out = (t ? to_text(t) : std::string("<unknown>")) + ": " + (v ? to_text(v) : std::string());
    kelvo_bind::xrelease(t);
    kelvo_bind::xrelease(v);
    kelvo_bind::xrelease(tb);
    kelvo_bind::drop_error();
    return out;
}

void log_failure(const std::string& detail) {
    kelvo_core::log::event(kelvo_core::log::Level::Error, kLogTarget, "Python predict call failed: " + detail);
}

}  // namespace

std::vector<double> PyModelPredictor::predict(const std::vector<double>& features) {
    InterpreterLock lock;  // callers hold it already; taken only when they do not
    // An explanation makes many calls: a Ctrl-C that arrived between them (or during a model that never reaches the
    // interpreter's own check) stops the work here.
    if (kelvo_bind::signal_raised()) throw PyErrorSet{};
    if (!model_) return {0.0};
    Ref model = model_;  // held for the call, whatever the model does meanwhile
    std::vector<double> out;
    bool ok = false;
    try {
        Ref list = check(PyList_New((Py_ssize_t)features.size()));
        for (size_t i = 0; i < features.size(); ++i)
            PyList_SET_ITEM(list.get(), (Py_ssize_t)i, f64(features[i]).release());
        PyObject* argv[] = {list.get()};
        Ref r = call(model.get(), argv, 1, OnFailure::Raise);
        if (!r) throw PyErrorSet{};
        out = from_py<std::vector<double>>(r.get());
        ok = true;
    } catch (const PyErrorSet&) {
        if (error_is_interruption()) throw;  // ends the explanation; the lock and the references go on the way out
        log_failure(take_python_error());
    } catch (const std::bad_alloc&) {
        kelvo_bind::drop_error();
        log_failure("out of memory");
    }
    if (ok && out.empty()) {
        log_failure("the result has no elements");
        ok = false;
    }
    if (!ok) return {0.0};
    out.resize(1);  // only the first output is explained
    return out;
}

}  // namespace kelvo_explain::python
