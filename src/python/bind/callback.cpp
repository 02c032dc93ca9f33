/*
 * Runs Python callables for native code and decides what happens when one fails. Each call goes
 * through watched, and a null result goes to handle_failure, which either parks an interruption in
 * the innermost InterruptScope or reports the exception as OnFailure says. Scopes form a
 * per-thread stack through t_innermost and outer_, so they must be built and destroyed in strictly
 * nested order on one thread. A parked interruption comes back only through raise_if_pending,
 * which sets it as the current exception again and throws PyErrorSet.
 */
#include "python/bind/callback.hpp"

#include <unistd.h>

#include <exception>
#include <utility>

namespace kelvo_bind {

// Loops because write may take fewer bytes than asked. It gives up silently on an error or a zero
// return, so the rest of the text is lost rather than retried.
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

// Only the last dotted part of the type name is kept, so "pkg.mod.Err" gives "Err". With no type
// the text still starts with ": ".
std::string take_error_text() {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    // Normalizing may construct the exception instance, which runs Python code, so it is watched.
    watched([&] { PyErr_NormalizeException(&t, &v, &tb); });
    std::string out;
    if (t) {
        std::string_view n = reinterpret_cast<PyTypeObject*>(t)->tp_name;
        auto dot = n.rfind('.');
        out = std::string(dot == std::string_view::npos ? n : n.substr(dot + 1));
    }
    out += ": ";
    if (v) out += to_text(v);
    xrelease(t);
    xrelease(v);
    xrelease(tb);
    return out;
}

namespace {
thread_local InterruptScope* t_innermost = nullptr;
}  // namespace

// Pushes this scope onto the thread's stack; a scope destroyed out of nesting order would leave
// t_innermost pointing at a dead scope.
InterruptScope::InterruptScope() : outer_(t_innermost) { t_innermost = this; }

InterruptScope::~InterruptScope() {
    t_innermost = outer_;
    xrelease(type_);
    xrelease(value_);
    xrelease(traceback_);
}

void InterruptScope::raise_if_pending() {
    if (!type_) return;
    // The exchanges empty the fields before PyErr_Restore takes over the references, so the
    // destructor cannot release them a second time and pending() turns false.
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
    throw PyErrorSet{};
}

bool InterruptScope::hold_current() {
    InterruptScope* scope = t_innermost;
    // Only a BaseException that is not an Exception is held. With no scope, no pending error, or
    // an ordinary Exception, the caller reports it as usual.
    if (!scope || !PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_Exception)) return false;
    if (scope->type_) {
        drop_error();  // the first interruption wins
    } else {
        // Fetch moves the three references into the scope and clears the thread's error indicator.
        PyErr_Fetch(&scope->type_, &scope->value_, &scope->traceback_);
    }
    return true;
}

bool interrupt_pending() { return t_innermost && t_innermost->pending(); }

bool error_is_interruption() { return PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception); }

void clear_failure() {
    if (error_is_interruption()) throw PyErrorSet{};
    drop_error();
}

std::string take_failure_text() {
    if (error_is_interruption()) throw PyErrorSet{};
    return take_error_text();
}

void handle_failure(OnFailure how, std::string_view prefix) {
    if (!PyErr_Occurred()) return;
    // Raise never parks an interruption, so under Raise every exception stays pending for the
    // caller.
    if (how != OnFailure::Raise && InterruptScope::hold_current()) return;
    switch (how) {
        case OnFailure::Print:
            watched([] { PyErr_PrintEx(0); });
            break;
        case OnFailure::Fd2:
            // For example, prefix "on_bar: " and ValueError("bad") write "on_bar: ValueError:
            // bad\n".
            write_fd2(std::string(prefix) + take_error_text() + "\n");
            break;
        case OnFailure::Clear:
            drop_error();
            break;
        case OnFailure::Raise:
            break;
    }
}

namespace {

// The failure handling runs Python code too (sys.excepthook, str() of the exception): handle_failure watches it.
Ref finish_call(PyObject* r, OnFailure how, std::string_view prefix) {
    // For a null r, Ref::steal yields the empty Ref that callers test for failure.
    if (!r) handle_failure(how, prefix);
    return Ref::steal(r);
}

}  // namespace

Ref call(PyObject* callable, PyObject* const* args, size_t nargs, OnFailure how, std::string_view prefix) {
    PyObject* r = watched([&] { return PyObject_Vectorcall(callable, const_cast<PyObject**>(args), nargs, nullptr); });
    return finish_call(r, how, prefix);
}

Ref call_method(PyObject* obj, const char* name, PyObject* const* args, size_t nargs, OnFailure how,
                std::string_view prefix) {
    // The lookup may run Python code (a property, __getattr__).
    PyObject* m = watched([&] { return PyObject_GetAttrString(obj, name); });
    // A failed lookup is handled like a failed call, with the lookup's AttributeError pending.
    if (!m) return finish_call(nullptr, how, prefix);
    // mr keeps the looked-up method alive during the call and drops it on return.
    Ref mr = Ref::steal(m);
    return call(m, args, nargs, how, prefix);
}

Ref call_method(PyObject* name, PyObject* const* args, size_t nargsf, OnFailure how, std::string_view prefix) {
    PyObject* r =
        watched([&] { return PyObject_VectorcallMethod(name, const_cast<PyObject**>(args), nargsf, nullptr); });
    return finish_call(r, how, prefix);
}

}  // namespace kelvo_bind
