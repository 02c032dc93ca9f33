// DefiError, the twelve code constants, and the Chain class.
#include "defi/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_defi::python {

using namespace kelvo_bind;

// A function-local static, so component_exception runs once, on first use. register_error and
// from_chain_id both reach this same cell, so the class exposed on the module is the class whose
// instances are raised.
ExceptionCell& defi_error_cell() {
    static ExceptionCell cell = component_exception("defi", "DefiError");
    return cell;
}

// Puts the exception class held in that cell on the module as DefiError.
void register_error(PyObject* m) { add_attr(m, "DefiError", exception_class(defi_error_cell())); }

void register_error_variants(PyObject* m) {
    // Adds one module attribute per Kind in [0, kKinds). The attribute's name and its value are
    // the same code text, so a kind whose code is C gives m.C == "C".
    for (int k = 0; k < DefiError::kKinds; ++k) {
        std::string code(DefiError::code_of((DefiError::Kind)k));
        Ref value = str(code);
        add_attr(m, code.c_str(), value.get());
    }
}

// ---- Chain ----

ClassCell& chain_cell() {
    // Empty until chain_type passes it to make_box_class; is_instance and instance_arg test Chain
    // arguments against it.
    static ClassCell c;
    return c;
}

namespace {

// One shared Chain object per enum value, indexed by the value's integer. Slots stay nullptr until
// chain_type fills them.
PyObject* g_members[kChainCount] = {};

// Reads the Chain stored in a box. Callers must already know that self is a Chain instance.
Chain member(PyObject* self) { return Box<Chain>::of(self)->value(); }

PyObject* chain_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != are handled, and only against another Chain. Every other operator or operand
    // type returns NotImplemented, so Python falls back to its own handling instead of raising
    // here.
    if ((op != Py_EQ && op != Py_NE) || !is_instance(other, chain_cell())) Py_RETURN_NOTIMPLEMENTED;
    bool eq = member(self) == member(other);
    // Handles both operators in one expression: for != between different chains, op == Py_EQ is
    // false and eq is false, so false == false picks Py_True.
    return Py_NewRef((op == Py_EQ) == eq ? Py_True : Py_False);
}

// int(chain) is the enum's integer, the same index used for g_members; it is not the network chain
// id.
PyObject* chain_int(PyObject* self) { return PyLong_FromLong((long)member(self)); }
Ref chain_str(PyObject* self) { return str(chain_name(member(self))); }
Ref chain_repr(PyObject* self) { return str("Chain." + std::string(chain_name(member(self)))); }
// The numeric network id from kelvo_defi::chain_id; this differs from int(chain).
Ref chain_id_prop(PyObject* self) { return u64(kelvo_defi::chain_id(member(self))); }
Ref chain_name_prop(PyObject* self) { return str(chain_name(member(self))); }

const Signature kFromChainIdSig{"from_chain_id", {"chain_id"}};
Ref from_chain_id(PyObject*, const Args& a) {
    uint64_t id = arg<uint64_t>(a, 0);
    // An id with no matching Chain raises DefiError carrying the code and display text of
    // DefiError::unsupported_chain(id). A known id returns the shared member object.
    auto c = chain_from_id(id);
    if (!c) {
        DefiError e = DefiError::unsupported_chain(id);
        raise_component(defi_error_cell(), e.code(), e.display());
    }
    return chain_object(*c);
}

PyMethodDef kChainMethods[] = {
    static_method<kFromChainIdSig, &from_chain_id>("from_chain_id", "从链 ID 创建"),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kChainProps[] = {
    property<&chain_id_prop>("chain_id"),
    property<&chain_name_prop>("name"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* chain_type() {
    // Static, so the spec lasts as long as the type made from it. Setting hash to
    // PyObject_HashNotImplemented makes Chain unhashable, so it cannot be a dict key or set
    // member, even though == works.
    static ClassSpec spec{
        .name = "kelvo_zudar._native.defi.Chain",
        .doc = "支持的 EVM 链",
        .methods = kChainMethods,
        .getset = kChainProps,
        .repr = &unary<&chain_repr>,
        .str = &unary<&chain_str>,
        .richcompare = &chain_richcompare,
        .hash = &PyObject_HashNotImplemented,
        .extra_slots = {{Py_nb_int, reinterpret_cast<void*>(&chain_int)}},
    };
    PyTypeObject* type = make_box_class<Chain>(chain_cell(), spec);
    // Only empty slots are filled, so repeated calls keep the first objects made. The released
    // references keep the members alive.
    for (int i = 0; i < kChainCount; ++i) {
        if (!g_members[i]) g_members[i] = new_box<Chain>(type, (Chain)i).release();  // shared for the process's life
    }
    return type;
}

}  // namespace

Ref chain_object(Chain c) {
    // Called first so g_members is filled before indexing. Each call for the same Chain returns
    // the same object, so `is` holds between results.
    chain_type();
    return Ref::borrow(g_members[(int)c]);
}

// Argument i must be a Chain instance; otherwise instance_arg reports it under the name "Chain".
Chain chain_arg(const Args& a, size_t i) { return member(instance_arg(a, i, chain_cell(), "Chain")); }

void register_chain(PyObject* m) {
    PyTypeObject* type = chain_type();
    // Sets every member as a class attribute named by chain_name, so Chain.<name> yields the
    // shared object, which matches what repr prints.
    for (int i = 0; i < kChainCount; ++i) {
        std::string name(chain_name((Chain)i));
        check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), name.c_str(), g_members[i]));
    }
    add_class(m, type);
}

}  // namespace kelvo_defi::python
