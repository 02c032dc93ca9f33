// Ctrl-C in long native loops. Every call holds the interpreter lock, so the handler of a pending signal runs only
// where native code asks for it: a loop whose length the caller chooses asks every 4096 steps (a mask test per step
// keeps a hot loop at its speed). An exception the handler raises (KeyboardInterrupt) ends the call, and nothing
// half-built is returned.
#pragma once

#include "core/types/stop_check.hpp"
#include "python/bind/py.hpp"

#include <cstdint>

namespace kelvo_bind {

// The stop check a core loop is given (kelvo_core::StopCheck): true when a handler raised; its exception stays set.
// The handlers (and a collection the interpreter has scheduled) are Python code: the call goes through the watch.
inline bool signal_raised() {
    return watched([] { return PyErr_CheckSignals(); }) < 0;
}

// In a binding loop, at step `k`: runs the handlers at every 4096th step; throws PyErrorSet when one raised. Python
// code may run here, so the loop re-reads what that code could change (a caller's list, its length).
inline void check_signals(uint64_t k) {
    if (kelvo_core::stop_check_due(k) && signal_raised()) throw PyErrorSet{};
}

}  // namespace kelvo_bind
