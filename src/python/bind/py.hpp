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
// never cleared, as the thread ends with the unwind. Such an unwind only happens once the interpreter has begun to
// exit; from then on (the module's exit hook says when) a thread that lets go of a reference without holding the
// lock is taken for one being unwound, wherever the unwind started (3.11 collects garbage inside an allocation, where
// a finaliser can end the thread outside any watch).
// Hot path (Ref's destructor): one load of a process-wide flag that is set only once some thread has been unwound
// so, or the interpreter has begun to exit; the thread's own state is read only then. (This module's thread-local
// block is too large for the initial-exec model, and any other model costs a call per read.)
namespace detail {
[[gnu::visibility("hidden")]] extern constinit std::atomic<bool> g_careful;
bool forced_unwind_careful();
}  // namespace detail
inline bool forced_unwind() {
    return __builtin_expect(detail::g_careful.load(std::memory_order_relaxed), false) &&
           detail::forced_unwind_careful();
}
// Marks this thread as unwound by force.
void note_forced_unwind();
// Registers the exit hook (once, in the main interpreter): from its exit handlers on, releases check that the thread
// holds the lock. Called when the module starts, in every interpreter.
void watch_interpreter_exit();
// Adds `def` (a builtin without arguments, kept for the process's life) to the interpreter's exit handlers (atexit).
void call_at_exit(PyMethodDef& def);

// ---- Letting go of references ----
// Dropping the last reference to an object runs its finaliser, weakref callbacks and the finalisers of whatever it
// held: Python code, which may give the lock up and be ended there at exit. Native code drops references in
// destructors, which are noexcept: a forced unwind starting inside one ends the process. So `release` lets a
// reference go at once only when that cannot run Python code (another reference remains, or the object is an exact
// int, float, str or bytes); otherwise the reference is kept aside and let go at the next point that lets an unwind
// pass under the watch: the start of the next call into the interpreter (`watched`), the end of the call from Python
// (`guard`), or the end of a deallocation or clear slot. Every release outside this layer goes through `release`.
namespace detail {
[[gnu::visibility("hidden")]] extern constinit std::atomic<bool> g_deferred;  // references are kept aside
void release_last(PyObject* o) noexcept;  // the rest of `release`, out of line
void release_deferred();                  // lets the kept references go, under the watch
}  // namespace detail

// Whether letting go of the last reference to `o` runs no Python code (no finaliser, no weak references, nothing held).
inline bool dies_quietly(PyObject* o) {
    const PyTypeObject* t = Py_TYPE(o);
    return t == &PyFloat_Type || t == &PyLong_Type || t == &PyUnicode_Type || t == &PyBytes_Type;
}

// Lets go of one strong reference (see above). Needs the lock, as Py_DECREF does.
inline void release(PyObject* o) noexcept {
#ifdef Py_GIL_DISABLED
    const bool others = false;  // another thread may let go of its reference at any moment
#else
    const bool others = Py_REFCNT(o) != 1;
#endif
    if (__builtin_expect(!detail::g_careful.load(std::memory_order_relaxed), true) && others) {
        Py_DECREF(o);
        return;
    }
    detail::release_last(o);
}
inline void xrelease(PyObject* o) noexcept {
    if (o) release(o);
}
// Clears the pending exception, if any, letting it go through `release`: a caller's exception may have a finaliser,
// or hold a traceback whose frames hold objects that do. Every exception dropped outside this layer goes so, never
// through PyErr_Clear.
void drop_error() noexcept;
// Lets go of the references kept aside, if any. Only where an unwind may pass and the lock is held.
inline void release_deferred() {
    if (__builtin_expect(detail::g_deferred.load(std::memory_order_relaxed), false)) detail::release_deferred();
}

namespace detail {
// Watches a release: letting go runs nothing that throws a C++ exception, so one that does not return is a forced
// unwind.
struct ReleaseWatch {
    bool returned = false;
    ~ReleaseWatch() {
        if (!returned) note_forced_unwind();
    }
};
}  // namespace detail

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
// attribute or item lookup, an import, a conversion through __float__, __index__ or __str__, the error printer),
// under an UnwindWatch, and returns its result. The interpreter may end the thread inside it at exit; the watch is
// then the first frame above the interpreter's to see it, so `f` itself holds nothing whose destructor touches a
// reference count (plain C API calls on borrowed pointers). References kept aside (`release`) go first, on the same
// road. Callbacks with failure handling go through call / call_method (callback.hpp), which use this.
struct TakingLock {};  // `watched(TakingLock{}, f)`: `f` takes the interpreter lock, which this thread lacks so far
template <class F>
std::invoke_result_t<F&> watched(TakingLock, F&& f) {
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
template <class F>
std::invoke_result_t<F&> watched(F&& f) {
    release_deferred();
    return watched(TakingLock{}, f);
}

// float(o) the interpreter's way (__float__, then __index__) under the watch; an exact float is read directly.
// -1.0 with an error set on failure, as PyFloat_AsDouble.
inline double float_value(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    return watched([o] { return PyFloat_AsDouble(o); });
}

// An owned (strong) reference; lets it go on destruction through `release` (leaks it during a forced unwind).
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { Ref r; r.p_ = p; return r; }
    static Ref borrow(PyObject* p) { Py_XINCREF(p); return steal(p); }
    Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() {
        if (p_) kelvo_bind::release(p_);
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Lets go of `r` now rather than keeping it aside: for a frame that an unwind may cross, such as one that has just
// called into the interpreter (a hot path's argument or answer, let go right after the call).
inline void release_here(Ref& r) {
    PyObject* o = r.release();
    if (!o) return;
    if (__builtin_expect(detail::g_careful.load(std::memory_order_relaxed), false)) return release(o);
    detail::ReleaseWatch watch;
    Py_DECREF(o);
    watch.returned = true;
}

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
// References the call kept aside (`release`) go before it returns, so none outlives the call from Python.
void translate_current_exception();
template <class F>
PyObject* guard(F&& f) {
    PyObject* r;
    try {
        r = f();
    } catch (...) {
        translate_current_exception();
        r = nullptr;
    }
    release_deferred();
    return r;
}
// Same for slots that return int (0 on success, -1 on failure).
template <class F>
int guard_int(F&& f) {
    int r;
    try {
        r = f();
    } catch (...) {
        translate_current_exception();
        r = -1;
    }
    release_deferred();
    return r;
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
