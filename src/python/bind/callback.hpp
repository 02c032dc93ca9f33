// Calling caller-supplied Python objects from native code. A failing callback never fails the native object: the
// caller picks how the failure is reported, and gets an empty Ref back. An interruption (KeyboardInterrupt,
// SystemExit, any BaseException that is not an Exception) raised inside an `InterruptScope` is not reported but held
// by the scope, which raises it when the native operation has come to a consistent end.
#pragma once

#include "python/bind/py.hpp"

#include <string>
#include <string_view>

namespace kelvo_bind {

enum class OnFailure {
    Print,   // the interpreter's own error printing (traceback to sys.stderr), then cleared
    Fd2,     // one line "{prefix}{Type}: {text}\n" written straight to file descriptor 2, then cleared
    Clear,   // cleared silently (the caller substitutes a neutral result)
    Raise,   // left pending; the caller propagates it
};

// Calls `callable(*args)`; nargs may be 0. Returns the result, or an empty Ref after handling a failure.
// A callback that never returns (the interpreter ends the thread at exit while it waits for the lock, or it ends its
// own thread) notes a forced unwind (py.hpp) on the way out, so the references held by the frames below are leaked.
Ref call(PyObject* callable, PyObject* const* args, size_t nargs, OnFailure how, std::string_view prefix = {});
// Calls `obj.name(*args)`; a missing attribute is a failure like any other.
Ref call_method(PyObject* obj, const char* name, PyObject* const* args, size_t nargs, OnFailure how,
                std::string_view prefix = {});
// Calls the method `name` (a str) of args[0] with the arguments args[1..]: the vectorcall method protocol, where
// nargsf counts args[0] and may carry PY_VECTORCALL_ARGUMENTS_OFFSET. No bound method is made for a plain function.
Ref call_method(PyObject* name, PyObject* const* args, size_t nargsf, OnFailure how, std::string_view prefix = {});

// Handles the pending exception as `how` says (no-op for Raise). Inside an `InterruptScope` an interruption is held
// by the scope instead, whatever `how` says (except Raise).
void handle_failure(OnFailure how, std::string_view prefix = {});

// Holds the interpreter lock for a scope. The lock is taken only when this thread does not hold it already: a call
// made with the lock held (the usual case) touches no thread state, so it stays sound when the interpreter ends the
// thread at exit. A reference let go under it and kept aside (`release`) goes at the next point that lets such
// references go, on whichever thread reaches it first.
class InterpreterLock {
public:
    InterpreterLock() : taken_(!PyGILState_Check()) {
        // The interpreter may end the thread here.
        if (taken_) state_ = watched(TakingLock{}, [] { return PyGILState_Ensure(); });
    }
    ~InterpreterLock() {
        // A forced unwind has already given the lock up; the thread state goes with the thread.
        if (taken_ && !forced_unwind()) PyGILState_Release(state_);
    }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

private:
    bool taken_;
    PyGILState_STATE state_{};
};

// One native operation during which callbacks run (a backtest run, a bar, a submission). While it is this thread's
// innermost scope, the first interruption a callback raises is kept here (later ones are dropped) and the native
// code is told through `interrupt_pending` so it can stop at its next consistent point. The scope ends the
// operation with `finish`, which raises the held interruption in place of the result.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();  // drops an interruption that was never raised (leaks it during a forced unwind)
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    bool pending() const { return type_ != nullptr; }
    // Throws PyErrorSet with the held interruption set as the current exception; returns when none is held.
    void raise_if_pending();
    Ref finish(Ref result) {
        raise_if_pending();
        return result;
    }
    // Moves the current exception into this thread's innermost scope when it is an interruption; true if it did.
    static bool hold_current();

private:
    InterruptScope* outer_;
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Whether this thread's innermost InterruptScope holds an interruption (callbacks are then skipped).
bool interrupt_pending();
// Whether the pending exception is an interruption: a BaseException that is not an Exception (KeyboardInterrupt,
// SystemExit, ...). Only an Exception is a failure that a callback's caller may count and clear.
bool error_is_interruption();
// Clears the pending exception when it is an ordinary failure. An interruption is never cleared: this throws
// PyErrorSet with it still pending, so the work stops here and the interruption reaches the caller.
void clear_failure();
// As take_error_text, for an ordinary failure; an interruption is left pending and PyErrorSet thrown.
std::string take_failure_text();
// "{Type}: {text}" of the pending exception, which is cleared.
std::string take_error_text();
// Writes bytes straight to file descriptor 2 (not through sys.stderr).
void write_fd2(std::string_view text);

}  // namespace kelvo_bind
