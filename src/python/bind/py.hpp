// The call layer's base: owned references and the one way binding code reports a Python error.
// Binding code throws `PyErrorSet` after setting a Python exception; `guard` turns it (and C++ failures) into the
// NULL / -1 return that CPython expects. Core code never sees any of this.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kelvo_bind {

// Thrown by binding code when a Python exception is already set.
struct PyErrorSet {};

// A thread whose stack is being unwound by force: the interpreter ends a daemon thread at exit (or the thread exits
// or is cancelled) while a callback runs on it. The thread no longer holds the interpreter lock and another thread
// may be tearing the interpreter down, so nothing on its way out touches a reference count or frees a Python object:
// owned references are leaked instead. The call layer notes it when a callback does not return (callback.cpp); it is
// never cleared, as the thread ends with the unwind.
// Hot path (Ref's destructor): one load of a process-wide flag that is set only once some thread has been unwound
// so; the thread's own flag is read only then. (This module's thread-local block is too large for the initial-exec
// model, and any other model costs a call per read.)
namespace detail {
[[gnu::visibility("hidden")]] extern constinit std::atomic<bool> g_forced_unwind_seen;
[[gnu::visibility("hidden")]] extern thread_local constinit bool t_forced_unwind;
}  // namespace detail
inline bool forced_unwind() {
    return __builtin_expect(detail::g_forced_unwind_seen.load(std::memory_order_relaxed), false) &&
           detail::t_forced_unwind;
}
// Marks this thread as unwound by force.
void note_forced_unwind();

// Notes a forced unwind when the interpreter call it watches never returns. A C call into the interpreter leaves only
// by returning or by a forced unwind (no C++ exception crosses it); where C++ code that may throw runs inside the
// watch too, an unwind that a C++ exception started has raised the count of uncaught exceptions since the watch
// began, a forced unwind has not. The normal path costs nothing: `returned` is known to be set there.
class UnwindWatch {
public:
    UnwindWatch() : uncaught_(std::uncaught_exceptions()) {}
    ~UnwindWatch() {
        if (!returned && std::uncaught_exceptions() == uncaught_) note_forced_unwind();
    }
    UnwindWatch(const UnwindWatch&) = delete;
    UnwindWatch& operator=(const UnwindWatch&) = delete;
    bool returned = false;

private:
    int uncaught_;
};

// The one road from native code into the interpreter: runs `f`, a call that may run Python code (a call, an
// attribute or item lookup, an import, a conversion through __float__, __index__ or __str__, the error printer,
// taking the interpreter lock), under an UnwindWatch, and returns its result. The interpreter may end the thread
// inside it at exit; the watch is then the first frame above the interpreter's to see it, so `f` itself holds
// nothing whose destructor touches a reference count (plain C API calls on borrowed pointers). Callbacks with
// failure handling go through call / call_method (callback.hpp), which use this.
template <class F>
std::invoke_result_t<F&> watched(F&& f) {
    UnwindWatch watch;
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
        watch.returned = true;
    } else {
        std::invoke_result_t<F&> r = f();
        watch.returned = true;
        return r;
    }
}

// float(o) the interpreter's way (__float__, then __index__) under the watch; an exact float is read directly.
// -1.0 with an error set on failure, as PyFloat_AsDouble.
inline double float_value(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    return watched([o] { return PyFloat_AsDouble(o); });
}

// An owned (strong) reference; releases it on destruction (leaks it during a forced unwind).
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { Ref r; r.p_ = p; return r; }
    static Ref borrow(PyObject* p) { Py_XINCREF(p); return steal(p); }
    Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() {
        if (p_ && !forced_unwind()) Py_DECREF(p_);
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Steals `p`; throws when it is NULL (a Python error is then set).
inline Ref check(PyObject* p) {
    if (!p) throw PyErrorSet{};
    return Ref::steal(p);
}
inline void check_status(int rc) {
    if (rc < 0) throw PyErrorSet{};
}

// Outside text (a file's, a peer's, a library's message) as a str: bytes that are not UTF-8 become U+FFFD, so an
// error report never fails on its own text. New reference; NULL only when memory runs out.
PyObject* text_lossy(std::string_view text);

// Messages are decoded as text_lossy does.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_value_error(std::string_view m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void raise_runtime_error(std::string_view m) { raise(PyExc_RuntimeError, m); }
[[noreturn]] void raise_key_error(std::string_view message);

// Runs `f` and converts a thrown failure into the CPython convention. `f` returns PyObject* (new reference).
// The forced unwind of a thread that the interpreter ends at exit (or a cancelled thread) is never a failure: it
// passes through, so these are not noexcept (a noexcept frame would end the process on it). The only handler on its
// path is the catch-all below, which rethrows it untouched (translate_current_exception): a handler naming
// abi::__forced_unwind would bind a reference to the unwind's null exception object, which is undefined behaviour.
void translate_current_exception();
template <class F>
PyObject* guard(F&& f) {
    try {
        return f();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}
// Same for slots that return int (0 on success, -1 on failure).
template <class F>
int guard_int(F&& f) {
    try {
        return f();
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

// Small builders for results.
inline Ref str(std::string_view s) { return check(PyUnicode_FromStringAndSize(s.data(), (Py_ssize_t)s.size())); }
inline Ref f64(double v) { return check(PyFloat_FromDouble(v)); }
inline Ref i64(long long v) { return check(PyLong_FromLongLong(v)); }
inline Ref u64(unsigned long long v) { return check(PyLong_FromUnsignedLongLong(v)); }
inline Ref boolean(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref none() { return Ref::borrow(Py_None); }
inline Ref new_dict() { return check(PyDict_New()); }
inline Ref new_list(Py_ssize_t n = 0) { return check(PyList_New(n)); }
// Sets d[key] = value (value is a new reference that this call consumes).
inline void set_item(PyObject* d, const char* key, Ref value) { check_status(PyDict_SetItemString(d, key, value.get())); }
// Appends (consumes `value`).
inline void append(PyObject* list, Ref value) { check_status(PyList_Append(list, value.get())); }

// The UTF-8 text of a str object (the object must be a str).
std::string_view utf8(PyObject* s);
// str(obj) as UTF-8 text; never throws (falls back to "<unprintable>").
std::string to_text(PyObject* obj);
// The type's bare name (tp_name after the last '.').
std::string type_name(PyObject* obj);

}  // namespace kelvo_bind
