// Enumeration classes of the data submodule (Frequency, DataType): one object per member, made on first use and
// shared; no constructor; str() and `value` give the member's text, repr() "{Class}({text})", int() its number;
// == and != against members or integers (anything with __index__, bool included); ordering and hashing refused.
#pragma once

#include "python/bind/module.hpp"
#include "python/bind/types.hpp"

#include <string>

namespace kelvo_data::python {

// Traits: E, kCount, kClass, text(E), cell().
template <class Traits>
struct EnumClass {
    using E = typename Traits::E;

    static PyObject*& slot(E e) {
        static PyObject* members[Traits::kCount] = {};
        return members[(int)e];
    }
    static E value_of(PyObject* self) { return kelvo_bind::Box<E>::of(self)->value(); }

    // The member's one object (new reference). The class must exist (made by `make`).
    static kelvo_bind::Ref object(E e) {
        PyObject*& s = slot(e);
        if (!s) s = kelvo_bind::new_box<E>(Traits::cell(), e).release();  // kept for the process's life
        return kelvo_bind::Ref::borrow(s);
    }

    static PyObject* richcompare(PyObject* self, PyObject* other, int op) {
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        long long mine = (long long)value_of(self);
        long long theirs;
        if (kelvo_bind::is_instance(other, Traits::cell())) {
            theirs = (long long)value_of(other);
        } else {
            PyObject* index = PyNumber_Index(other);
            if (!index) {
                PyErr_Clear();
                Py_RETURN_NOTIMPLEMENTED;
            }
            int overflow = 0;
            theirs = PyLong_AsLongLongAndOverflow(index, &overflow);
            Py_DECREF(index);
            if (overflow != 0 || (theirs == -1 && PyErr_Occurred())) {
                PyErr_Clear();
                Py_RETURN_NOTIMPLEMENTED;
            }
        }
        return Py_NewRef((op == Py_EQ) == (mine == theirs) ? Py_True : Py_False);
    }
    static PyObject* to_int(PyObject* self) { return PyLong_FromLong((long)value_of(self)); }
    static kelvo_bind::Ref str(PyObject* self) { return kelvo_bind::str(Traits::text(value_of(self))); }
    static kelvo_bind::Ref repr(PyObject* self) {
        return kelvo_bind::str(std::string(Traits::kClass) + "(" + Traits::text(value_of(self)) + ")");
    }

    // Creates the class (once), sets one class attribute per member in order, adds the class to `m`.
    static void make(PyObject* m, const char* doc, PyGetSetDef* getset, const char* const* member_names) {
        static kelvo_bind::ClassSpec spec{
            .name = Traits::kClass,
            .doc = doc,
            .getset = getset,
            .repr = &kelvo_bind::unary<&EnumClass::repr>,
            .str = &kelvo_bind::unary<&EnumClass::str>,
            .richcompare = &EnumClass::richcompare,
            .hash = &PyObject_HashNotImplemented,
            .extra_slots = {{Py_nb_int, reinterpret_cast<void*>(&EnumClass::to_int)}},
        };
        PyTypeObject* type = kelvo_bind::make_box_class<E>(Traits::cell(), spec);
        for (int i = 0; i < Traits::kCount; ++i) {
            kelvo_bind::Ref member = object((E)i);
            kelvo_bind::check_status(
                PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), member_names[i], member.get()));
        }
        kelvo_bind::add_class(m, type);
    }
};

}  // namespace kelvo_data::python
