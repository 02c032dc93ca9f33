/*
 * Implements the header's converters: each to_* reads a Python object into a native value or sets
 * a Python exception and throws PyErrorSet. The *_arg helpers catch that throw and pass it to
 * rethrow_as_argument_error, which wraps a TypeError in one naming the argument. Calls that can
 * run Python code (__index__, truth tests, exception construction) go through watched. The
 * narrower and range-checked unsigned readers build on to_u64, so their width checks happen after
 * the 64-bit read.
 */
#include "python/bind/convert.hpp"

#include <cstring>

namespace kelvo_bind {

std::string not_instance_reason(PyObject* obj, std::string_view expected) {
    // None gets its own wording without "object", e.g. "'None' is not an instance of 'str'".
    if (obj == Py_None) return "'None' is not an instance of '" + std::string(expected) + "'";
    return "'" + type_name(obj) + "' object is not an instance of '" + std::string(expected) + "'";
}

std::string cannot_convert_reason(PyObject* obj, std::string_view expected) {
    return "'" + type_name(obj) + "' object cannot be converted to '" + std::string(expected) + "'";
}

void raise_not_instance(PyObject* obj, std::string_view expected) { raise_type_error(not_instance_reason(obj, expected)); }

double to_f64(PyObject* o) {
    double v = float_value(o);
    // -1.0 is both a valid value and the error return, so it counts as failure only when an
    // exception is also pending.
    if (v == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
    return v;
}

int64_t to_i64(PyObject* o) {
    // Refuses float and str with the interpreter's TypeError; anything else but an int goes through __index__.
    long long v = PyLong_CheckExact(o) ? PyLong_AsLongLong(o) : watched([o] { return PyLong_AsLongLong(o); });
    // A value beyond 64 bits leaves OverflowError pending, which is thrown here.
    if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
    return (int64_t)v;
}

uint64_t to_u64(PyObject* o) {
    if (PyLong_CheckExact(o)) {
        unsigned long long v = PyLong_AsUnsignedLongLong(o);
        if (v == (unsigned long long)-1 && PyErr_Occurred()) throw PyErrorSet{};
        return v;
    }
    // PyLong_AsUnsignedLongLong accepts only int objects, so anything else is first turned into an
    // int through __index__.
    Ref idx = check(watched([o] { return PyNumber_Index(o); }));
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    if (v == (unsigned long long)-1 && PyErr_Occurred()) throw PyErrorSet{};
    return v;
}

uint32_t to_u32(PyObject* o) {
    uint64_t v = to_u64(o);
    // For example, 4294967296 passes to_u64 and is refused here with OverflowError.
    if (v > UINT32_MAX) raise_out_of_range();
    return (uint32_t)v;
}

int32_t to_i32(PyObject* o) {
    int64_t v = to_i64(o);
    // For example, -2147483649 fits int64_t and is refused here.
    if (v < INT32_MIN || v > INT32_MAX) raise_out_of_range();
    return (int32_t)v;
}

std::optional<int64_t> index_as_i64(PyObject* o) {
    // An object without __index__ (float, str) returns at once with nothing raised.
    if (!PyIndex_Check(o)) return std::nullopt;
    Ref idx = Ref::steal(watched([o] { return PyNumber_Index(o); }));
    if (idx) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
        if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return (int64_t)v;
    }
    // Reached on a failed __index__, an overflow or a conversion error; whatever is pending is
    // dropped, so nullopt comes back with no error set.
    drop_error();
    return std::nullopt;
}

void raise_out_of_range() { raise(PyExc_OverflowError, kOutOfRangeText); }

uint64_t to_u64_in_range(PyObject* o) {
    try {
        return to_u64(o);
    } catch (const PyErrorSet&) {
        // Only OverflowError (a negative int or one beyond 64 bits) is replaced by
        // kOutOfRangeText, so -1 gives "out of range integral type conversion attempted";
        // TypeError passes unchanged.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw;
        drop_error();
        raise_out_of_range();
    }
}

uint32_t to_u32_in_range(PyObject* o) {
    uint64_t v = to_u64_in_range(o);
    if (v > UINT32_MAX) raise_out_of_range();
    return (uint32_t)v;
}

bool to_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    // NumPy boolean scalars count as booleans too.
    const char* tn = Py_TYPE(o)->tp_name;
    // The check compares the type's name string, so it needs no NumPy headers. Any other type, int
    // included, is refused: 1 gives "'int' object is not an instance of 'bool'".
    if (std::strcmp(tn, "numpy.bool_") == 0 || std::strcmp(tn, "numpy.bool") == 0) {
        int r = watched([o] { return PyObject_IsTrue(o); });
        if (r < 0) throw PyErrorSet{};
        return r == 1;
    }
    raise_not_instance(o, "bool");
}

std::string_view to_str_view_general(PyObject* o) {
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    return utf8(o);
}

Dict to_dict(PyObject* o) {
    if (!PyDict_Check(o)) raise_not_instance(o, "dict");
    return {o};
}

List to_list(PyObject* o) {
    if (!PyList_Check(o)) raise_not_instance(o, "list");
    return {o};
}

PyObject* to_instance(PyObject* o, const ClassCell& cell, const char* type) {
    if (!is_instance(o, cell)) raise_not_instance(o, type);
    return o;
}

PyObject* instance_arg(const Args& a, size_t i, const ClassCell& cell, const char* type) {
    try {
        return to_instance(a[i], cell, type);
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(i));
    }
}

PyObject* converted_instance_arg(const Args& a, size_t i, const ClassCell& cell, const char* type) {
    if (is_instance(a[i], cell)) return a[i];
    try {
        // The refusal is raised and then caught so that it takes the same argument-naming path as
        // every other conversion error.
        raise_type_error(cannot_convert_reason(a[i], type));
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(i));
    }
}

void raise_missing_default(const char* name) {
    raise(PyExc_SystemError, std::string("argument '") + name + "' was not given and declares no default");
}

void rethrow_as_argument_error(const char* name) {
    // Any other exception, an OverflowError or an interruption, is rethrown still pending and
    // unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PyErrorSet{};
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    watched([&] { PyErr_NormalizeException(&type, &value, &tb); });
    // The traceback is attached to the original exception so that it is kept when that exception
    // becomes the cause below.
    if (tb) PyException_SetTraceback(value, tb);
    std::string reason = value ? to_text(value) : std::string();
    // For example, name "qty" and reason "'str' object is not an instance of 'int'" give "argument
    // 'qty': 'str' object is not an instance of 'int'".
    std::string msg = std::string("argument '") + name + "': " + reason;
    PyObject* text = PyUnicode_FromStringAndSize(msg.data(), (Py_ssize_t)msg.size());
    // If building the text or the new TypeError fails, that failure is the exception left pending
    // when PyErrorSet is thrown.
    PyObject* exc = text ? watched([text] { return PyObject_CallOneArg(PyExc_TypeError, text); }) : nullptr;
    xrelease(text);
    if (exc) {
        if (value) {
            // The original exception becomes both __cause__ and __context__; each setter steals
            // one reference, hence two increments, and the fetched reference is released below.
            Py_INCREF(value);
            PyException_SetCause(exc, value);  // steals
            Py_INCREF(value);
            PyException_SetContext(exc, value);  // steals
        }
        PyErr_SetObject(PyExc_TypeError, exc);
        release(exc);
    }
    xrelease(type);
    xrelease(value);
    xrelease(tb);
    throw PyErrorSet{};
}

}  // namespace kelvo_bind
