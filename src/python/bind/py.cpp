#include "python/bind/py.hpp"

#include <exception>
#include <new>
#include <stdexcept>

namespace kelvo_bind {

namespace detail {
constinit std::atomic<bool> g_forced_unwind_seen{false};
thread_local constinit bool t_forced_unwind = false;
}  // namespace detail

void note_forced_unwind() {
    detail::t_forced_unwind = true;  // first: this thread reads its own flag once it sees the process-wide one
    detail::g_forced_unwind_seen.store(true, std::memory_order_relaxed);
}

PyObject* text_lossy(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), "replace");
}

void raise(PyObject* type, std::string_view message) {
    PyObject* msg = text_lossy(message);
    if (msg) {
        PyErr_SetObject(type, msg);
        Py_DECREF(msg);
    }
    throw PyErrorSet{};
}

void raise_key_error(std::string_view message) {
    // KeyError takes the message as its single argument, as a dict lookup would.
    PyObject* msg = text_lossy(message);
    if (msg) {
        PyErr_SetObject(PyExc_KeyError, msg);
        Py_DECREF(msg);
    }
    throw PyErrorSet{};
}

void translate_current_exception() {
    // A forced unwind (a thread the interpreter ends, or a cancelled one) is not a C++ exception: no exception
    // object is visible for it. It goes on unchanged; the destructors on its way do the cleanup.
    if (!std::current_exception()) throw;
    try {
        throw;
    } catch (const PyErrorSet&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A size past what a container can hold (a vector of 2**62 elements): no allocation could meet it either.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        if (PyObject* msg = text_lossy(e.what())) {
            PyErr_SetObject(PyExc_RuntimeError, msg);
            Py_DECREF(msg);
        }
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native error");
    }
}

std::string_view utf8(PyObject* s) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (!p) throw PyErrorSet{};
    return {p, (size_t)n};
}

std::string to_text(PyObject* obj) {
    PyObject* s = watched([obj] { return PyObject_Str(obj); });
    if (!s) {
        PyErr_Clear();
        return "<unprintable>";
    }
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    std::string out = p ? std::string(p, (size_t)n) : std::string("<unprintable>");
    if (!p) PyErr_Clear();
    Py_DECREF(s);
    return out;
}

std::string type_name(PyObject* obj) {
    std::string_view n = Py_TYPE(obj)->tp_name;
    auto dot = n.rfind('.');
    return std::string(dot == std::string_view::npos ? n : n.substr(dot + 1));
}

}  // namespace kelvo_bind
