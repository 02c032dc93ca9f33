// Calling caller-supplied Python objects from native code. A failing callback never fails the native object: the
// caller picks how the failure is reported, and gets an empty Ref back.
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
Ref call(PyObject* callable, PyObject* const* args, size_t nargs, OnFailure how, std::string_view prefix = {});
// Calls `obj.name(*args)`; a missing attribute is a failure like any other.
Ref call_method(PyObject* obj, const char* name, PyObject* const* args, size_t nargs, OnFailure how,
                std::string_view prefix = {});

// Handles the pending exception as `how` says (no-op for Raise).
void handle_failure(OnFailure how, std::string_view prefix = {});
// "{Type}: {text}" of the pending exception, which is cleared.
std::string take_error_text();
// Writes bytes straight to file descriptor 2 (not through sys.stderr).
void write_fd2(std::string_view text);

}  // namespace kelvo_bind
