#include "python/bind/types.hpp"

#include <deque>
#include <string>

namespace kelvo_bind {

void raise_already_borrowed() { raise_runtime_error("Already borrowed"); }
void raise_already_mutably_borrowed() { raise_runtime_error("Already mutably borrowed"); }

// Class objects live for the whole process and are created under the interpreter lock; the first one stored wins.
PyTypeObject* make_class(ClassCell& cell, const ClassSpec& spec, int basicsize, destructor dealloc) {
    if (cell.type) return cell.type;
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.getset) slots.push_back({Py_tp_getset, spec.getset});
    if (spec.tp_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.tp_new)});
    if (spec.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    if (spec.str) slots.push_back({Py_tp_str, reinterpret_cast<void*>(spec.str)});
    if (spec.richcompare) slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(spec.richcompare)});
    if (spec.hash) slots.push_back({Py_tp_hash, reinterpret_cast<void*>(spec.hash)});
    for (const auto& s : spec.extra_slots) slots.push_back(s);
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    for (const auto& s : spec.extra_slots)
        if (s.slot == Py_tp_traverse) flags |= Py_TPFLAGS_HAVE_GC;  // its dealloc untracks (make_gc_box_class)
    if (spec.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (!spec.tp_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    // A bare name is spelled "builtins.Name" so the class reports module "builtins" without a deprecation warning.
    // The interpreter keeps pointing at the spec's name (tp_name), so names live as long as the process.
    static std::deque<std::string> names;
    std::string name = spec.name;
    if (name.find('.') == std::string::npos) name = "builtins." + name;
    names.push_back(std::move(name));
    PyType_Spec ts{names.back().c_str(), basicsize, 0, flags, slots.data()};
    PyObject* type = PyType_FromSpec(&ts);
    if (!type) throw PyErrorSet{};
    if (cell.type) {  // another thread finished first while the interpreter ran other code
        Py_DECREF(type);
        return cell.type;
    }
    cell.type = reinterpret_cast<PyTypeObject*>(type);  // the cell keeps this reference for the process's life
    return cell.type;
}

}  // namespace kelvo_bind
