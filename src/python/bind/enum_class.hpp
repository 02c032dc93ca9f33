// Enumeration classes: one shared object per member, made once and kept for the process's life (like the class),
// set as class attributes in order; no constructor; int() gives the member's number, str() its text, repr()
// "Class.text" or "Class(text)"; == and != as the traits choose, ordering refused, and no hash beside an equality
// of its own (a class without one compares and hashes by identity).
//
// A component describes one enumeration with traits and binds it with EnumClass<Traits>:
//     struct SideTraits : kelvo_bind::EnumTraits {
//         using E = Side;                                  // values 0 .. kCount-1
//         static constexpr int kCount = 2;
//         static constexpr const char* kClass = "Side";
//         static constexpr const char* kNames[kCount] = {"Buy", "Sell"};   // the class attributes
//         static constexpr const char* kDoc = "Order side.";
//         static ClassCell& cell() { return side_cell(); }
//         static std::string text(Side s) { return debug_text(s); }         // str(); repr() builds on it
//         // optional, defaults from EnumTraits: kEquality, kRepr
//     };
//     EnumClass<SideTraits>::add(m);                        // creates the class and its members, adds the class
//     Ref o = EnumClass<SideTraits>::object(Side::Buy);     // the member's one object (made with the class)
#pragma once

#include "python/bind/module.hpp"
#include "python/bind/types.hpp"

#include <string>

namespace kelvo_bind {

// What a member compares equal to.
enum class EnumEquality {
    identity,            // no comparison of its own: a member equals only itself and hashes as any object does
    members,             // members of the same class only; anything else is NotImplemented (identity)
    integers,            // also anything with __index__ of the same number; an integer beyond 64 bits is NotImplemented
    integers_wide_unequal,  // as `integers`, but an integer beyond 64 bits is unequal outright
};
// repr() of a member: "Class.text" or "Class(text)".
enum class EnumRepr { dotted, called };

struct EnumTraits {
    static constexpr EnumEquality kEquality = EnumEquality::integers;
    static constexpr EnumRepr kRepr = EnumRepr::dotted;
};

template <class Traits>
struct EnumClass {
    using E = typename Traits::E;

    static PyObject*& slot(E e) {
        static PyObject* members[Traits::kCount] = {};
        return members[(int)e];
    }
    static E value_of(PyObject* self) { return Box<E>::of(self)->value(); }

    // The member's one object (new reference). The class is made on first use; a class with methods or properties
    // must be made by its registration (make / add) before.
    static Ref object(E e) {
        if (!slot(e)) make();
        return Ref::borrow(slot(e));
    }

    static PyObject* richcompare(PyObject* self, PyObject* other, int op) {
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        long long mine = (long long)value_of(self);
        long long theirs;
        if (is_instance(other, Traits::cell())) {
            theirs = (long long)value_of(other);
        } else {
            if constexpr (Traits::kEquality == EnumEquality::members) {
                Py_RETURN_NOTIMPLEMENTED;
            } else {
                PyObject* index = watched([other] { return PyNumber_Index(other); });
                if (!index) {
                    drop_error();
                    Py_RETURN_NOTIMPLEMENTED;  // the interpreter falls back to identity
                }
                int overflow = 0;
                theirs = PyLong_AsLongLongAndOverflow(index, &overflow);
                release(index);
                if (overflow != 0 || (theirs == -1 && PyErr_Occurred())) {
                    drop_error();
                    if constexpr (Traits::kEquality == EnumEquality::integers_wide_unequal)
                        return Py_NewRef(op == Py_EQ ? Py_False : Py_True);
                    else
                        Py_RETURN_NOTIMPLEMENTED;
                }
            }
        }
        return Py_NewRef((op == Py_EQ) == (mine == theirs) ? Py_True : Py_False);
    }
    static PyObject* to_int(PyObject* self) { return PyLong_FromLong((long)value_of(self)); }
    static Ref str(PyObject* self) { return kelvo_bind::str(std::string(Traits::text(value_of(self)))); }
    static Ref repr(PyObject* self) {
        std::string text(Traits::text(value_of(self)));
        if constexpr (Traits::kRepr == EnumRepr::called)
            return kelvo_bind::str(std::string(Traits::kClass) + "(" + text + ")");
        else
            return kelvo_bind::str(std::string(Traits::kClass) + "." + text);
    }

    // Creates the class (once; later calls return it) and its members, each set as a class attribute.
    // `methods` and `getset` (static storage) count on the first call only.
    static PyTypeObject* make(PyMethodDef* methods = nullptr, PyGetSetDef* getset = nullptr) {
        static ClassSpec spec{
            .name = Traits::kClass,
            .doc = Traits::kDoc,
            .methods = methods,
            .getset = getset,
            .repr = &unary<&EnumClass::repr>,
            .str = &unary<&EnumClass::str>,
            .richcompare = Traits::kEquality == EnumEquality::identity ? nullptr : &EnumClass::richcompare,
            .hash = Traits::kEquality == EnumEquality::identity ? nullptr : &PyObject_HashNotImplemented,
            .extra_slots = {{Py_nb_int, reinterpret_cast<void*>(&EnumClass::to_int)}},
        };
        PyTypeObject* type = make_box_class<E>(Traits::cell(), spec);
        for (int i = 0; i < Traits::kCount; ++i) {
            PyObject*& s = slot((E)i);
            if (s) continue;
            s = new_box<E>(type, (E)i).release();
            check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), Traits::kNames[i], s));
        }
        return type;
    }
    // make, then adds the class to module `m`.
    static void add(PyObject* m, PyMethodDef* methods = nullptr, PyGetSetDef* getset = nullptr) {
        add_class(m, make(methods, getset));
    }
};

}  // namespace kelvo_bind
