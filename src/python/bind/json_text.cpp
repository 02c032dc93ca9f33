/*
 * Wraps json.dumps and json.loads: each imports the interpreter's json module under the watch,
 * then calls one function, throwing PyErrorSet when either step fails.
 */
#include "python/bind/json_text.hpp"

namespace kelvo_bind {

Ref json_dumps(PyObject* obj) {
    Ref json = check(watched([] { return PyImport_ImportModule("json"); }));
    return check(watched([&] { return PyObject_CallMethod(json.get(), "dumps", "O", obj); }));
}

Ref json_loads(std::string_view text) {
    Ref json = check(watched([] { return PyImport_ImportModule("json"); }));
    Ref s = str(text);
    return check(watched([&] { return PyObject_CallMethod(json.get(), "loads", "O", s.get()); }));
}

}  // namespace kelvo_bind
