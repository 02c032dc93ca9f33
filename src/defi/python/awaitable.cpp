#include "defi/python/awaitable.hpp"

#include "defi/runtime.hpp"
#include "python/bind/errors.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvo_defi::python::awaitable {

using kelvo_bind::check;
using kelvo_bind::Ref;

namespace {

struct CallState {
    // Strong references, released on the delivery thread under the interpreter lock (or deliberately kept when the
    // interpreter has shut down).
    PyObject* loop = nullptr;
    PyObject* context = nullptr;
    PyObject* future = nullptr;
    std::atomic<bool> cancelled{false};  // the one-shot cancellation signal
    Result result;
    std::string fault;  // an internal fault of the task, when non-empty
};

using StatePtr = std::shared_ptr<CallState>;

// ---- Delivery thread and the shutdown gate ----

struct Delivery {
    std::mutex m;
    std::condition_variable cv;
    std::vector<StatePtr> queue;
    bool started = false;
    // Held while the delivery thread is inside the interpreter; `python_gone` is set under it at exit.
    std::mutex gate;
    bool python_gone = false;
};

Delivery& delivery() {
    static Delivery* d = new Delivery();  // never destroyed: the thread outlives static destruction
    return *d;
}

PyObject* g_complete = nullptr;  // the scheduled completion (a builtin function), kept for the process's life

void deliver_one(const StatePtr& st);

void delivery_loop() {
    Delivery& d = delivery();
    PyThreadState* ts = nullptr;
    std::vector<StatePtr> batch;
    for (;;) {
        {
            std::unique_lock lock(d.m);
            d.cv.wait(lock, [&] { return !d.queue.empty(); });
            batch.swap(d.queue);
        }
        {
            std::lock_guard gate(d.gate);
            if (!d.python_gone) {
                // One acquisition of the interpreter lock per batch: under load many calls complete together.
                if (ts) PyEval_RestoreThread(ts);
                else PyGILState_Ensure();
                for (const StatePtr& st : batch) deliver_one(st);
                batch.clear();  // releases states while the lock is held
                ts = PyEval_SaveThread();
            }
        }
        batch.clear();  // after shutdown: states keep their Python references, which are never touched again
    }
}

void enqueue(StatePtr st) {
    Delivery& d = delivery();
    {
        std::lock_guard lock(d.m);
        d.queue.push_back(std::move(st));
    }
    d.cv.notify_one();
}

// ---- Python callables ----

// complete(future, is_error, value): sets the result unless the future was cancelled meanwhile.
PyObject* complete(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "complete() takes 3 arguments");
        return nullptr;
    }
    PyObject* fut = args[0];
    PyObject* cancelled = PyObject_CallMethod(fut, "cancelled", nullptr);
    if (!cancelled) return nullptr;
    int is_cancelled = PyObject_IsTrue(cancelled);
    Py_DECREF(cancelled);
    if (is_cancelled < 0) return nullptr;
    if (is_cancelled) Py_RETURN_NONE;
    const char* method = args[1] == Py_True ? "set_exception" : "set_result";
    return PyObject_CallMethod(fut, method, "O", args[2]);
}

PyMethodDef g_complete_def = {"complete", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&complete)),
                              METH_FASTCALL, nullptr};

// Done callback of the future: fires the cancellation signal when it finds the future cancelled.
PyObject* cancel_hook(PyObject* capsule, PyObject* fut) {
    auto* st = static_cast<StatePtr*>(PyCapsule_GetPointer(capsule, "kelvo_defi.call"));
    if (!st) return nullptr;
    PyObject* cancelled = PyObject_CallMethod(fut, "cancelled", nullptr);
    if (!cancelled) return nullptr;
    int c = PyObject_IsTrue(cancelled);
    Py_DECREF(cancelled);
    if (c < 0) return nullptr;
    if (c) (*st)->cancelled.store(true, std::memory_order_release);
    Py_RETURN_NONE;
}

PyMethodDef g_hook_def = {"cancel_hook", &cancel_hook, METH_O, nullptr};

void free_capsule(PyObject* capsule) {
    delete static_cast<StatePtr*>(PyCapsule_GetPointer(capsule, "kelvo_defi.call"));
}

// At exit: from now on no thread of the runtime enters the interpreter, and the runtime's workers stop. The lock is released while waiting for the
// gate, so a delivery in progress can finish.
PyObject* on_exit(PyObject*, PyObject*) {
    Delivery& d = delivery();
    Py_BEGIN_ALLOW_THREADS
    {
        std::lock_guard gate(d.gate);
        d.python_gone = true;
    }
    kelvo_defi::runtime::stop_for_exit();
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyMethodDef g_exit_def = {"kelvo_defi_shutdown", &on_exit, METH_NOARGS, nullptr};

// The value or exception object for a finished call (new reference), and whether it is an exception.
Ref to_python(CallState& st, bool& is_error) {
    is_error = true;
    if (!st.fault.empty()) {
        PyObject* cls = kelvo_bind::exception_class(kelvo_bind::fault_exception_cell());
        return check(PyObject_CallFunction(cls, "s#", st.fault.data(), (Py_ssize_t)st.fault.size()));
    }
    if (auto* e = std::get_if<DefiError>(&st.result)) {
        std::string text = e->display();
        return check(PyObject_CallFunction(PyExc_ValueError, "s#", text.data(), (Py_ssize_t)text.size()));
    }
    if (auto* v = std::get_if<ValueFailure>(&st.result)) {
        return check(PyObject_CallFunction(PyExc_ValueError, "s#", v->text.data(), (Py_ssize_t)v->text.size()));
    }
    is_error = false;
    const Value& value = std::get<Value>(st.result);
    if (auto* n = std::get_if<uint64_t>(&value)) return kelvo_bind::u64(*n);
    if (auto* s = std::get_if<std::string>(&value)) return kelvo_bind::str(*s);
    const auto& list = std::get<std::vector<std::string>>(value);
    Ref out = kelvo_bind::new_list((Py_ssize_t)list.size());
    for (size_t i = 0; i < list.size(); ++i) PyList_SET_ITEM(out.get(), (Py_ssize_t)i, kelvo_bind::str(list[i]).release());
    return out;
}

void deliver_one(const StatePtr& st) {
    Ref loop = Ref::steal(std::exchange(st->loop, nullptr));
    Ref context = Ref::steal(std::exchange(st->context, nullptr));
    Ref fut = Ref::steal(std::exchange(st->future, nullptr));
    if (st->cancelled.load(std::memory_order_acquire)) return;
    PyObject* cancelled = PyObject_CallMethod(fut.get(), "cancelled", nullptr);
    if (!cancelled) {
        PyErr_PrintEx(0);  // the completion goes ahead
    } else {
        int c = PyObject_IsTrue(cancelled);
        Py_DECREF(cancelled);
        if (c < 0) PyErr_PrintEx(0);
        if (c > 0) return;
    }
    bool is_error = false;
    Ref value;
    try {
        value = to_python(*st, is_error);
    } catch (const kelvo_bind::PyErrorSet&) {
        PyErr_PrintEx(0);
        return;
    }
    static PyObject* kw = Py_BuildValue("(s)", "context");
    static PyObject* name = PyUnicode_InternFromString("call_soon_threadsafe");
    PyObject* args[] = {loop.get(), g_complete, fut.get(), is_error ? Py_True : Py_False, value.get(), context.get()};
    PyObject* r = PyObject_VectorcallMethod(name, args, 5 | PY_VECTORCALL_ARGUMENTS_OFFSET, kw);
    if (!r) PyErr_PrintEx(0);  // e.g. the loop is closed: the future then never completes
    Py_XDECREF(r);
}

PyObject* g_get_running_loop = nullptr;

void first_use() {
    if (g_complete) return;
    Ref asyncio = check(PyImport_ImportModule("asyncio"));
    g_get_running_loop = check(PyObject_GetAttrString(asyncio.get(), "get_running_loop")).release();
    Ref atexit = check(PyImport_ImportModule("atexit"));
    Ref exit_fn = check(PyCFunction_New(&g_exit_def, nullptr));
    check(PyObject_CallMethod(atexit.get(), "register", "O", exit_fn.get()));
    g_complete = check(PyCFunction_New(&g_complete_def, nullptr)).release();
    Delivery& d = delivery();
    std::lock_guard lock(d.m);
    if (!d.started) {
        d.started = true;
        std::thread(delivery_loop).detach();
    }
}

}  // namespace

Ref start(kelvo_net::Task<Result> body) {
    first_use();
    Ref loop = check(PyObject_CallNoArgs(g_get_running_loop));
    Ref context = check(PyContext_CopyCurrent());
    Ref fut = check(PyObject_CallMethod(loop.get(), "create_future", nullptr));

    auto st = std::make_shared<CallState>();
    Ref capsule = check(PyCapsule_New(new StatePtr(st), "kelvo_defi.call", &free_capsule));
    Ref hook = check(PyCFunction_New(&g_hook_def, capsule.get()));
    check(PyObject_CallMethod(fut.get(), "add_done_callback", "O", hook.get()));

    st->loop = loop.release();
    st->context = context.release();
    st->future = Ref(fut).release();
    kelvo_defi::runtime::spawn(std::move(body), [st](std::exception_ptr e, Result r) mutable {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                st->fault = std::string("internal fault in an EVM task: ") + ex.what();
            } catch (...) {
                st->fault = "internal fault in an EVM task";
            }
        } else {
            st->result = std::move(r);
        }
        enqueue(std::move(st));
    });
    return fut;
}

}  // namespace kelvo_defi::python::awaitable
