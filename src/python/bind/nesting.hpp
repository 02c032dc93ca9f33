// One nesting level of a recursive conversion between Python values and JSON. It takes the interpreter's recursion
// check (RecursionError for a deep or self-referencing value, with `where` in the message) and also a fixed bound of
// its own: the interpreter's limit can be raised by any imported package (some set it to 100,000), and native
// recursion that deep would exhaust the C stack and end the process instead of raising.
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_bind {

class Nesting {
public:
    static constexpr int kMaxDepth = 1000;

    explicit Nesting(const char* where) {
        if (depth_ >= kMaxDepth) {
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
            throw PyErrorSet{};
        }
        if (Py_EnterRecursiveCall(where)) throw PyErrorSet{};
        ++depth_;
    }
    ~Nesting() {
        --depth_;
        if (!forced_unwind()) Py_LeaveRecursiveCall();  // the thread state is no longer this thread's to touch
    }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    static inline thread_local int depth_ = 0;
};

}  // namespace kelvo_bind
