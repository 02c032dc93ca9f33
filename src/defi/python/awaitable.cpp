#include "defi/python/awaitable.hpp"

#include "defi/runtime.hpp"
#include "python/bind/errors.hpp"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvo_defi::python {

using kelvo_bind::check;
using kelvo_bind::Ref;
using kelvo_bind::watched;

namespace {

struct CallState {
    // Strong references, released on the delivery thread under the interpreter lock (or deliberately kept when the
    // interpreter has shut down).
    PyObject* loop = nullptr;
    PyObject* context = nullptr;
    PyObject* future = nullptr;
    CancelPtr cancel;  // the one-shot cancellation signal
    Result result;
    std::string fault;  // an internal fault of the task, when non-empty
};

using StatePtr = std::shared_ptr<CallState>;

// ---- Delivery thread and the shutdown gate ----

struct Delivery {
    std::mutex m;
    std::condition_variable cv;
    std::vector<StatePtr> queue;
    size_t outstanding = 0;  // calls started whose result the delivery thread has not taken yet
    bool started = false;
    // Held while the delivery thread is inside the interpreter; `python_gone` is set under it at exit (or without it
    // once a delivery has held it past kExitGateWait).
    std::timed_mutex gate;
    std::atomic<bool> python_gone{false};
};

constexpr size_t kFullBatch = 256;
// A delivery ends within milliseconds, unless a loop's method that it calls runs Python code that never returns.
constexpr std::chrono::seconds kExitGateWait{1};

Delivery& delivery() {
    static Delivery* d = new Delivery();  // never destroyed: the thread outlives static destruction
    return *d;
}

PyObject* g_drain = nullptr;  // the scheduled completion (a builtin function), kept for the process's life

// Prints the pending error the interpreter's way (sys.excepthook may run Python code).
void print_error() {
    watched([] { PyErr_PrintEx(0); });
}

void deliver_batch(const std::vector<StatePtr>& batch);

void delivery_loop() {
    Delivery& d = delivery();
    PyThreadState* ts = nullptr;
    std::vector<StatePtr> batch;
    for (;;) {
        {
            std::unique_lock lock(d.m);
            d.cv.wait(lock, [&] { return !d.queue.empty(); });
            // While more calls are under way, let results that finish together gather for a moment: every
            // acquisition of the interpreter lock here can hold up the loop's thread, so fewer, larger batches keep
            // the loop responsive. A result with no other call under way is delivered at once.
            d.cv.wait_for(lock, std::chrono::microseconds(200),
                          [&] { return d.queue.size() >= std::min(kFullBatch, d.outstanding); });
            d.outstanding -= d.queue.size();
            batch.swap(d.queue);
        }
        {
            std::lock_guard gate(d.gate);
            if (!d.python_gone) {
                // One acquisition of the interpreter lock per batch: under load many calls complete together.
                if (ts) watched(kelvo_bind::TakingLock{}, [ts] { PyEval_RestoreThread(ts); });
                else watched(kelvo_bind::TakingLock{}, [] { PyGILState_Ensure(); });
                deliver_batch(batch);
                batch.clear();  // releases states while the lock is held
                kelvo_bind::release_deferred();  // what the delivery let go of, before the lock is given up
                ts = PyEval_SaveThread();
            }
        }
        batch.clear();  // after shutdown: states keep their Python references, which are never touched again
    }
}

void enqueue(StatePtr st) {
    Delivery& d = delivery();
    bool wake;
    {
        std::lock_guard lock(d.m);
        d.queue.push_back(std::move(st));
        const size_t n = d.queue.size();
        // The thread wakes for the first result, a full batch, and the last result of those under way.
        wake = n == 1 || n == kFullBatch || n == d.outstanding;
    }
    if (wake) d.cv.notify_one();
}

// ---- Python callables ----

// Completions reach a loop in chunks: one scheduled drain per loop and batch, which completes at most kChunk futures
// per loop iteration and re-schedules itself for the rest, so a thousand results arriving together never hold the
// loop for long (bench/defi_chain_id.py measures the lag).
constexpr Py_ssize_t kChunk = 64;

// Completes one future under its call's context, unless it was cancelled meanwhile. 0, or -1 with an error set.
int complete_one(PyObject* item) {
    PyObject* fut = PyTuple_GET_ITEM(item, 0);
    PyObject* is_error = PyTuple_GET_ITEM(item, 1);
    PyObject* value = PyTuple_GET_ITEM(item, 2);
    PyObject* ctx = PyTuple_GET_ITEM(item, 3);
    if (PyContext_Enter(ctx) < 0) return -1;
    int rc = 0;
    PyObject* cancelled = watched([fut] { return PyObject_CallMethod(fut, "cancelled", nullptr); });
    int c = cancelled ? watched([cancelled] { return PyObject_IsTrue(cancelled); }) : -1;
    kelvo_bind::xrelease(cancelled);
    if (c < 0) {
        rc = -1;
    } else if (c == 0) {
        const char* method = is_error == Py_True ? "set_exception" : "set_result";
        PyObject* r = watched([&] { return PyObject_CallMethod(fut, method, "(O)", value); });
        if (!r) rc = -1;
        kelvo_bind::xrelease(r);
    }
    if (PyContext_Exit(ctx) < 0) rc = -1;
    return rc;
}

PyObject* drain(PyObject*, PyObject* const* args, Py_ssize_t nargs);
PyMethodDef g_drain_def = {"drain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&drain)),
                           METH_FASTCALL, nullptr};

// drain(loop, items, start): completes items[start:start + kChunk], then schedules itself for the rest.
PyObject* drain(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "drain() takes 3 arguments");
        return nullptr;
    }
    PyObject* loop = args[0];
    PyObject* items = args[1];
    Py_ssize_t start = PyLong_AsSsize_t(args[2]);
    if (start < 0 && PyErr_Occurred()) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(items);
    Py_ssize_t end = std::min(n, start + kChunk);
    for (Py_ssize_t i = start; i < end; ++i) {
        if (complete_one(PyList_GET_ITEM(items, i)) < 0) print_error();
    }
    if (end < n) {
        PyObject* next = PyLong_FromSsize_t(end);
        if (!next) return nullptr;
        PyObject* r =
            watched([&] { return PyObject_CallMethod(loop, "call_soon", "OOOO", g_drain, loop, items, next); });
        kelvo_bind::release(next);
        if (!r) return nullptr;
        kelvo_bind::release(r);
    }
    kelvo_bind::release_deferred();  // what the completions let go of (called by the loop: no guard runs after it)
    Py_RETURN_NONE;
}

// Done callback of the future: fires the cancellation signal when it finds the future cancelled.
PyObject* cancel_hook(PyObject* capsule, PyObject* fut) {
    auto* st = static_cast<StatePtr*>(PyCapsule_GetPointer(capsule, "kelvo_defi.call"));
    if (!st) return nullptr;
    PyObject* cancelled = watched([fut] { return PyObject_CallMethod(fut, "cancelled", nullptr); });
    if (!cancelled) return nullptr;
    int c = watched([cancelled] { return PyObject_IsTrue(cancelled); });
    kelvo_bind::release(cancelled);
    if (c < 0) return nullptr;
    if (c) (*st)->cancel->fire();
    kelvo_bind::release_deferred();
    Py_RETURN_NONE;
}

PyMethodDef g_hook_def = {"cancel_hook", &cancel_hook, METH_O, nullptr};

void free_capsule(PyObject* capsule) {
    delete static_cast<StatePtr*>(PyCapsule_GetPointer(capsule, "kelvo_defi.call"));
}

// At exit: from now on no thread of the runtime enters the interpreter, and the runtime's workers stop.
// The lock is released while waiting for the gate, so a delivery in progress can finish. One that has not finished
// after kExitGateWait is inside Python code that does not return: the exit goes on without waiting for it, and the
// interpreter ends that thread as it ends a daemon thread, when it asks for the lock again.
PyObject* on_exit(PyObject*, PyObject*) {
    Delivery& d = delivery();
    Py_BEGIN_ALLOW_THREADS
    const bool held = d.gate.try_lock_for(kExitGateWait);
    d.python_gone = true;
    if (held) d.gate.unlock();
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
        return check(
            watched([&] { return PyObject_CallFunction(cls, "s#", st.fault.data(), (Py_ssize_t)st.fault.size()); }));
    }
    if (auto* e = std::get_if<DefiError>(&st.result)) {
        std::string text = e->display();
        return check(watched(
            [&] { return PyObject_CallFunction(PyExc_ValueError, "s#", text.data(), (Py_ssize_t)text.size()); }));
    }
    if (auto* v = std::get_if<ValueFailure>(&st.result)) {
        return check(watched(
            [&] { return PyObject_CallFunction(PyExc_ValueError, "s#", v->text.data(), (Py_ssize_t)v->text.size()); }));
    }
    is_error = false;
    const Value& value = std::get<Value>(st.result);
    if (auto* n = std::get_if<uint64_t>(&value)) return kelvo_bind::u64(*n);
    if (auto* s = std::get_if<std::string>(&value)) return kelvo_bind::str(*s);
    if (auto* r = std::get_if<evm::Receipt>(&value)) {
        Ref hash = kelvo_bind::str(r->tx_hash);
        Ref block = kelvo_bind::u64(r->block_number);
        Ref gas = kelvo_bind::u64(r->gas_used);
        return check(PyTuple_Pack(4, hash.get(), block.get(), r->status ? Py_True : Py_False, gas.get()));
    }
    const auto& list = std::get<std::vector<std::string>>(value);
    Ref out = kelvo_bind::new_list((Py_ssize_t)list.size());
    for (size_t i = 0; i < list.size(); ++i) PyList_SET_ITEM(out.get(), (Py_ssize_t)i, kelvo_bind::str(list[i]).release());
    return out;
}

// The completion item (future, is_error, value, context) of a finished call, or an empty Ref when nothing is to be
// delivered (cancelled, or the value could not be made: that is printed).
Ref completion(const StatePtr& st, const Ref& fut, const Ref& context) {
    if (st->cancel->fired()) return {};
    PyObject* cancelled = watched([&] { return PyObject_CallMethod(fut.get(), "cancelled", nullptr); });
    if (!cancelled) {
        print_error();  // the completion goes ahead
    } else {
        int c = watched([cancelled] { return PyObject_IsTrue(cancelled); });
        kelvo_bind::release(cancelled);
        if (c < 0) print_error();
        if (c > 0) return {};
    }
    bool is_error = false;
    Ref value;
    try {
        value = to_python(*st, is_error);
        return check(PyTuple_Pack(4, fut.get(), is_error ? Py_True : Py_False, value.get(), context.get()));
    } catch (const kelvo_bind::PyErrorSet&) {
        print_error();
        return {};
    }
}

// Converts a batch of finished calls and schedules one drain per loop.
void deliver_batch(const std::vector<StatePtr>& batch) {
    std::vector<std::pair<Ref, Ref>> groups;  // loop, list of completion items
    for (const StatePtr& st : batch) {
        Ref loop = Ref::steal(std::exchange(st->loop, nullptr));
        Ref context = Ref::steal(std::exchange(st->context, nullptr));
        Ref fut = Ref::steal(std::exchange(st->future, nullptr));
        Ref item = completion(st, fut, context);
        if (!item) continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first.get() == loop.get(); });
        if (g == groups.end()) {
            Ref list = Ref::steal(PyList_New(0));
            if (!list) {
                print_error();
                continue;
            }
            groups.emplace_back(loop, std::move(list));
            g = groups.end() - 1;
        }
        if (PyList_Append(g->second.get(), item.get()) < 0) print_error();
    }
    for (auto& [loop, items] : groups) {
        PyObject* r = watched([&] {
            return PyObject_CallMethod(loop.get(), "call_soon_threadsafe", "OOOi", g_drain, loop.get(), items.get(), 0);
        });
        if (!r) print_error();  // e.g. the loop is closed: its futures then never complete
        kelvo_bind::xrelease(r);
    }
}

PyObject* g_get_running_loop = nullptr;

void first_use() {
    if (g_drain) return;
    Ref asyncio = check(watched([] { return PyImport_ImportModule("asyncio"); }));
    g_get_running_loop =
        check(watched([&] { return PyObject_GetAttrString(asyncio.get(), "get_running_loop"); })).release();
    kelvo_bind::call_at_exit(g_exit_def);
    g_drain = check(PyCFunction_New(&g_drain_def, nullptr)).release();
    Delivery& d = delivery();
    std::lock_guard lock(d.m);
    if (!d.started) {
        d.started = true;
        std::thread(delivery_loop).detach();
    }
}

}  // namespace

Ref start(kelvo_net::Task<Result> body, CancelPtr cancel) {
    first_use();
    Ref loop = check(watched([] { return PyObject_CallNoArgs(g_get_running_loop); }));
    Ref context = check(PyContext_CopyCurrent());
    Ref fut = check(watched([&] { return PyObject_CallMethod(loop.get(), "create_future", nullptr); }));

    auto st = std::make_shared<CallState>();
    st->cancel = std::move(cancel);
    Ref capsule = check(PyCapsule_New(new StatePtr(st), "kelvo_defi.call", &free_capsule));
    Ref hook = check(PyCFunction_New(&g_hook_def, capsule.get()));
    check(watched([&] { return PyObject_CallMethod(fut.get(), "add_done_callback", "O", hook.get()); }));

    {
        Delivery& d = delivery();
        std::lock_guard lock(d.m);
        ++d.outstanding;
    }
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

}  // namespace kelvo_defi::python
