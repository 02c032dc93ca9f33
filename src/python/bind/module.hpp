// Module attributes: every addition also appends the name to the module's `__all__`.
#pragma once

#include "python/bind/py.hpp"
#include "python/bind/types.hpp"

namespace kelvo_bind {

// Sets module.name = obj (borrowed) and appends name to module.__all__ (created empty on first use).
void add_attr(PyObject* module, const char* name, PyObject* obj);
// Adds a class under the part of its name after the last '.'.
void add_class(PyObject* module, PyTypeObject* type);
// What a module-level function receives as `self` and shows as `__self__`: the module (as for functions of a
// module definition) or nothing (`__self__` is None).
enum class FunctionSelf { module, none };
// Adds a module-level function made from `def` as module.<def->ml_name> (and to `__all__`); its `__module__` is the
// module's name. `def` must have static storage: the function keeps pointing at it.
void add_function(PyObject* module, PyMethodDef* def, FunctionSelf self = FunctionSelf::module);
// A fresh plain module object named `name` (not entered in sys.modules).
Ref new_submodule(const char* name);
// Creates a child module, fills it with `fill`, and attaches it to `parent` only when `fill` succeeded.
template <class Fill>
void add_submodule(PyObject* parent, const char* name, Fill&& fill) {
    Ref sub = new_submodule(name);
    fill(sub.get());
    add_attr(parent, name, sub.get());
}

}  // namespace kelvo_bind
