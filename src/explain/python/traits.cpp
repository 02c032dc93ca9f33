#include "explain/python/traits.hpp"

#include "core/log/log.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/convert.hpp"

namespace kelvo_explain::python {

using namespace kelvo_bind;

namespace {

// "{str(type)}: {str(exception)}" of the pending exception, e.g. "<class 'ValueError'>: bad", which is cleared.
std::string take_python_error() {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    std::string out = (t ? to_text(t) : std::string("<unknown>")) + ": " + (v ? to_text(v) : std::string());
    Py_XDECREF(t);
    Py_XDECREF(v);
    Py_XDECREF(tb);
    PyErr_Clear();
    return out;
}

void log_failure(const std::string& detail) {
    kelvo_core::log::event(kelvo_core::log::Level::Error, kLogTarget, "Python predict call failed: " + detail);
}

}  // namespace

std::vector<double> PyModelPredictor::predict(const std::vector<double>& features) {
    bool held = PyGILState_Check();
    PyGILState_STATE gil{};
    if (!held) gil = PyGILState_Ensure();
    std::vector<double> out;
    bool ok = false;
    try {
        Ref list = check(PyList_New((Py_ssize_t)features.size()));
        for (size_t i = 0; i < features.size(); ++i)
            PyList_SET_ITEM(list.get(), (Py_ssize_t)i, f64(features[i]).release());
        PyObject* argv[] = {list.get()};
        Ref r = call(model_.get(), argv, 1, OnFailure::Raise);
        if (!r) throw PyErrorSet{};
        out = from_py<std::vector<double>>(r.get());
        ok = true;
    } catch (const PyErrorSet&) {
        log_failure(take_python_error());
    } catch (const std::bad_alloc&) {
        PyErr_Clear();
        log_failure("out of memory");
    }
    if (ok && out.empty()) {
        log_failure("the result has no elements");
        ok = false;
    }
    if (!held) PyGILState_Release(gil);
    if (!ok) return {0.0};
    out.resize(1);  // only the first output is explained
    return out;
}

}  // namespace kelvo_explain::python
