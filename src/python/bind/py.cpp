#include "python/bind/py.hpp"

#include <exception>
#include <new>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#ifdef Py_GIL_DISABLED
#include <mutex>
#endif

namespace kelvo_bind {

namespace detail {
constinit std::atomic<bool> g_careful{false};
constinit std::atomic<bool> g_deferred{false};
}  // namespace detail

namespace {

thread_local constinit bool t_forced_unwind = false;
constinit std::atomic<bool> g_exiting{false};  // the interpreter has run its exit handlers (our hook among them)

// Whether this thread holds the interpreter lock. A thread the interpreter ends at exit is ended while it waits for
// the lock, so it never holds it on its way out. (3.11 keeps one current thread state for the whole process, the
// lock holder's; later versions keep one per thread, cleared while the thread waits.) On 3.11 the holder's state is
// this thread's when the thread made it: a sub-interpreter's state is not the one the GILState API keeps for the
// thread (the main interpreter's), and the threading module makes a new thread's state on its parent but stamps it
// with the new thread's id before it runs.
bool this_thread_holds_lock() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != nullptr;
#else
    PyThreadState* current = _PyThreadState_UncheckedGet();
    return current != nullptr &&
           (current == PyGILState_GetThisThreadState() || current->thread_id == PyThread_get_thread_ident());
#endif
}

// References kept aside by `release`, in the order their owners dropped them. Plain storage, never destroyed: a
// native thread may still run while the process's static objects go. Under the interpreter lock, and under a mutex
// of its own where the interpreter has none.
// Hot path (an argument dict or answer per callback; bench/ensemble_predict.py): one store to keep a reference, one
// load to see that none is kept.
struct Kept {
    PyObject** items;
    size_t size;
    size_t capacity;
};
constinit Kept g_kept{nullptr, 0, 0};
constexpr size_t kKeptInitial = 64;
constexpr size_t kKeptRetained = 4096;  // a larger store gives its memory back once let go

#ifdef Py_GIL_DISABLED
constinit std::mutex g_kept_mutex;
struct KeptLock : std::lock_guard<std::mutex> {
    KeptLock() : std::lock_guard<std::mutex>(g_kept_mutex) {}
};
#else
struct KeptLock {  // the interpreter lock orders every access already
    KeptLock() {}
};
#endif

// Room for one more reference: a store twice as large. False when memory runs out.
[[gnu::noinline]] bool make_room() noexcept {
    const size_t capacity = g_kept.capacity ? 2 * g_kept.capacity : kKeptInitial;
    void* grown = std::realloc(g_kept.items, capacity * sizeof(PyObject*));
    if (!grown) return false;
    g_kept.items = static_cast<PyObject**>(grown);
    g_kept.capacity = capacity;
    return true;
}

void keep_aside(PyObject* o) noexcept {
    {
        KeptLock lock;
        if (g_kept.size < g_kept.capacity || make_room()) {
            g_kept.items[g_kept.size++] = o;
            detail::g_deferred.store(true, std::memory_order_relaxed);
            return;
        }
    }
    Py_DECREF(o);  // no memory to keep it aside: it goes at once, as it did before this store
}

// Takes every kept reference out of the store (an empty batch when none is kept).
Kept take_kept() noexcept {
    KeptLock lock;
    Kept batch = g_kept;
    if (batch.size == 0) return {nullptr, 0, 0};
    g_kept = {nullptr, 0, 0};
    detail::g_deferred.store(false, std::memory_order_relaxed);
    return batch;
}

// Gives a let-go batch's memory back to the store for the next references, unless the store has memory again (more
// were kept meanwhile) or the batch is large.
void recycle(Kept batch) noexcept {
    {
        KeptLock lock;
        if (!g_kept.items && batch.capacity <= kKeptRetained) {
            g_kept.items = batch.items;
            g_kept.capacity = batch.capacity;
            return;
        }
    }
    std::free(batch.items);
}

// The exit hook, in the main interpreter's exit handlers: from here on a thread may be ended while it waits for the
// lock. (A sub-interpreter that ends has no thread to end: it must be its last one.)
PyObject* on_interpreter_exit(PyObject*, PyObject*) {
    g_exiting.store(true, std::memory_order_relaxed);
    detail::g_careful.store(true, std::memory_order_relaxed);
    Py_RETURN_NONE;
}
PyMethodDef g_exit_hook = {"kelvo_release_watch", &on_interpreter_exit, METH_NOARGS, nullptr};
bool g_exit_hook_registered = false;  // in the main interpreter; under the lock

}  // namespace

namespace detail {

bool forced_unwind_careful() {
    if (t_forced_unwind) return true;
    if (!g_exiting.load(std::memory_order_relaxed) || this_thread_holds_lock()) return false;
    note_forced_unwind();  // ended while it waited for the lock, somewhere no watch saw
    return true;
}

void release_last(PyObject* o) noexcept {
    if (g_careful.load(std::memory_order_relaxed) && forced_unwind_careful()) return;  // leaked on the way out
#ifdef Py_GIL_DISABLED
    const bool last = true;
#else
    const bool last = Py_REFCNT(o) == 1;
#endif
    if (!last || dies_quietly(o))
        Py_DECREF(o);
    else
        keep_aside(o);
}

// A drain takes the whole store and lets its references go one after the other. What a finaliser keeps aside meanwhile
// lands in the emptied store: a release point reached inside that finaliser (a callback's start, the end of a call
// from Python, a deallocation) lets go of just that, and the loop takes the rest when the batch is done. So the stack
// and the interpreter's recursion depth stay the same however many references are let go, and a run of callbacks
// inside a finaliser still holds one answer at a time.
void release_deferred() {
    if (forced_unwind()) return;
    ReleaseWatch watch;
    for (Kept batch = take_kept(); batch.size > 0; batch = take_kept()) {
        for (size_t i = 0; i < batch.size; ++i) Py_DECREF(batch.items[i]);  // a forced unwind leaks the rest
        recycle(batch);
    }
    watch.returned = true;
}

}  // namespace detail

void note_forced_unwind() {
    t_forced_unwind = true;  // first: this thread reads its own flag once it sees the process-wide one
    detail::g_careful.store(true, std::memory_order_relaxed);
}

void drop_error() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    xrelease(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    xrelease(type);
    xrelease(value);
    xrelease(traceback);
#endif
}

void call_at_exit(PyMethodDef& def) {
    Ref atexit = check(watched([] { return PyImport_ImportModule("atexit"); }));
    Ref fn = check(PyCFunction_New(&def, nullptr));
    check(watched([&] { return PyObject_CallMethod(atexit.get(), "register", "O", fn.get()); }));
}

void watch_interpreter_exit() {
    if (g_exit_hook_registered || PyInterpreterState_Get() != PyInterpreterState_Main()) return;
    call_at_exit(g_exit_hook);
    g_exit_hook_registered = true;
}

PyObject* text_lossy(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), "replace");
}

void raise(PyObject* type, std::string_view message) {
    PyObject* msg = text_lossy(message);
    if (msg) {
        PyErr_SetObject(type, msg);
        release(msg);
    }
    throw PyErrorSet{};
}

void raise_key_error(std::string_view message) {
    // KeyError takes the message as its single argument, as a dict lookup would.
    PyObject* msg = text_lossy(message);
    if (msg) {
        PyErr_SetObject(PyExc_KeyError, msg);
        release(msg);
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
            release(msg);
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
        drop_error();
        return "<unprintable>";
    }
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    std::string out = p ? std::string(p, (size_t)n) : std::string("<unprintable>");
    if (!p) drop_error();
    release(s);
    return out;
}

std::string type_name(PyObject* obj) {
    std::string_view n = Py_TYPE(obj)->tp_name;
    auto dot = n.rfind('.');
    return std::string(dot == std::string_view::npos ? n : n.substr(dot + 1));
}

}  // namespace kelvo_bind
