/*
 * Publishes objects on a module: add_attr is the shared step, recording the name in __all__ and
 * setting the attribute, while add_class and add_function first work out the object and its name.
 */
#include "python/bind/module.hpp"

namespace kelvo_bind {

void add_attr(PyObject* module, const char* name, PyObject* obj) {
    PyObject* all = watched([module] { return PyObject_GetAttrString(module, "__all__"); });
    if (!all) {
        // Only a missing __all__ is recovered from; any other lookup failure propagates.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrorSet{};
        drop_error();
        all = PyList_New(0);
        if (!all) throw PyErrorSet{};
        if (PyObject_SetAttrString(module, "__all__", all) < 0) {
            release(all);
            throw PyErrorSet{};
        }
    }
    // From here this frame owns the list's reference, so any throw below still lets it go.
    Ref all_ref = Ref::steal(all);
    if (!PyList_Check(all)) raise_type_error("__all__ must be a list");
    Ref n = check(PyUnicode_FromString(name));
    check_status(PyList_Append(all, n.get()));
    check_status(PyObject_SetAttrString(module, name, obj));
}

void add_class(PyObject* module, PyTypeObject* type) {
    std::string_view n = type->tp_name;
    auto dot = n.rfind('.');
    // For example, a tp_name of "a.b.Order" gives "Order"; a name without a dot is used whole.
    std::string bare(dot == std::string_view::npos ? n : n.substr(dot + 1));
    add_attr(module, bare.c_str(), reinterpret_cast<PyObject*>(type));
}

void add_function(PyObject* module, PyMethodDef* def, FunctionSelf self) {
    Ref module_name = check(PyModule_GetNameObject(module));
    Ref fn = check(PyCFunction_NewEx(def, self == FunctionSelf::module ? module : nullptr, module_name.get()));
    add_attr(module, def->ml_name, fn.get());
}

Ref new_submodule(const char* name) { return check(PyModule_New(name)); }

}  // namespace kelvo_bind
