#include "python/bind/callback.hpp"

#include <unistd.h>

namespace kelvo_bind {

void write_fd2(std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        if (n <= 0) return;
        p += n;
        left -= (size_t)n;
    }
}

std::string take_error_text() {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    std::string out;
    if (t) {
        std::string_view n = reinterpret_cast<PyTypeObject*>(t)->tp_name;
        auto dot = n.rfind('.');
        out = std::string(dot == std::string_view::npos ? n : n.substr(dot + 1));
    }
    out += ": ";
    if (v) out += to_text(v);
    Py_XDECREF(t);
    Py_XDECREF(v);
    Py_XDECREF(tb);
    return out;
}

void handle_failure(OnFailure how, std::string_view prefix) {
    if (!PyErr_Occurred()) return;
    switch (how) {
        case OnFailure::Print:
            PyErr_PrintEx(0);
            break;
        case OnFailure::Fd2:
            write_fd2(std::string(prefix) + take_error_text() + "\n");
            break;
        case OnFailure::Clear:
            PyErr_Clear();
            break;
        case OnFailure::Raise:
            break;
    }
}

Ref call(PyObject* callable, PyObject* const* args, size_t nargs, OnFailure how, std::string_view prefix) {
    PyObject* r = PyObject_Vectorcall(callable, const_cast<PyObject**>(args), nargs, nullptr);
    if (!r) handle_failure(how, prefix);
    return Ref::steal(r);
}

Ref call_method(PyObject* obj, const char* name, PyObject* const* args, size_t nargs, OnFailure how,
                std::string_view prefix) {
    PyObject* m = PyObject_GetAttrString(obj, name);
    if (!m) {
        handle_failure(how, prefix);
        return {};
    }
    Ref mr = Ref::steal(m);
    return call(m, args, nargs, how, prefix);
}

}  // namespace kelvo_bind
