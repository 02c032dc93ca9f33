/*
 * Converts Python values into ordered JSON and back again. pythonize tries each kind in a fixed
 * order: None, str, bool, NumPy bool, anything with __index__ as an integer, then anything that
 * yields a float, then list, then dict. The integer and float helpers clear their own conversion
 * errors and return nullopt, so the next step can be tried. Lists and dicts recurse under a
 * Nesting guard. Both directions sort object keys by byte order, so a Python dict iterates in the
 * same order as its JSON object.
 */
#include "llm/python/json_bridge.hpp"

#include "python/bind/nesting.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/callback.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace kelvo_llm::python {

using kelvo_bind::check;
using kelvo_bind::PyErrorSet;
using kelvo_bind::Ref;
using kelvo_bind::watched;
using Value = nlohmann::ordered_json;

namespace {

using kelvo_bind::Nesting;

// The type's __module__ attribute and the last part of tp_name identify a NumPy bool without
// importing NumPy. If the attribute lookup fails, its error is dropped and the value counts as not
// a NumPy bool. This check runs ahead of the integer and float steps, so the value comes out as a
// JSON boolean and not as a number.
bool is_numpy_bool(PyObject* obj) {
    PyTypeObject* tp = Py_TYPE(obj);
    Ref module = Ref::steal(watched([&] { return PyObject_GetAttrString((PyObject*)tp, "__module__"); }));
    if (!module) {
        kelvo_bind::drop_error();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    const char* name = tp->tp_name;
    const char* dot = std::strrchr(name, '.');
    std::string_view bare = dot ? dot + 1 : name;
    return bare == "bool_" || bare == "bool";
}

// A non-negative value is stored as unsigned JSON and a negative value as signed. A positive
// overflow of long long is retried as unsigned long long, so 2^63 overflows the first read, fits
// the second and comes out as uint64. Anything beyond 2^64 - 1, or below the long long range,
// returns nullopt and falls through to the float step.
std::optional<Value> as_integer(PyObject* obj) {
    if (!PyIndex_Check(obj)) return std::nullopt;
    Ref index = Ref::steal(watched([&] { return PyNumber_Index(obj); }));
    if (!index) {
        kelvo_bind::clear_failure();
        return std::nullopt;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // The value -1 is a real result unless an error is also pending. Only the pair of -1 and a
    // pending error marks a failure.
    if (v == -1 && PyErr_Occurred()) {
        kelvo_bind::drop_error();
        return std::nullopt;
    }
    if (overflow == 0) return v >= 0 ? Value((uint64_t)v) : Value((int64_t)v);
    if (overflow > 0) {
        unsigned long long u = PyLong_AsUnsignedLongLong(index.get());
        if (!(u == (unsigned long long)-1 && PyErr_Occurred())) return Value((uint64_t)u);
        kelvo_bind::drop_error();
    }
    return std::nullopt;
}

// In the same way, -1.0 is accepted as a value unless a Python error is pending at the same time.
std::optional<double> as_float(PyObject* obj) {
    double d = kelvo_bind::float_value(obj);
    if (d == -1.0 && PyErr_Occurred()) {
        kelvo_bind::clear_failure();
        return std::nullopt;
    }
    return d;
}

}  // namespace

Value pythonize(PyObject* obj) {
    if (obj == Py_None) return Value(nullptr);
    if (PyUnicode_Check(obj)) return Value(std::string(kelvo_bind::utf8(obj)));
    if (PyBool_Check(obj)) return Value(obj == Py_True);
    if (is_numpy_bool(obj)) {
        int truth = watched([&] { return PyObject_IsTrue(obj); });
        if (truth < 0) throw PyErrorSet{};
        return Value(truth == 1);
    }
    if (auto i = as_integer(obj)) return std::move(*i);
    if (auto f = as_float(obj)) {
        // JSON has no NaN or infinity, so such floats raise ValueError here instead of producing
        // text that JSON cannot represent.
        if (!std::isfinite(*f)) kelvo_bind::raise_value_error("NaN/Inf not allowed");
        return Value(*f);
    }
    if (PyList_Check(obj)) {
        Nesting nesting(" while converting a list to JSON");
        Value out = Value::array();
        // The loop bound is the starting length and is checked again on each step. If a nested
        // conversion shrinks the list, the walk stops at the new end. Items appended during the
        // walk are not converted.
        Py_ssize_t start = PyList_GET_SIZE(obj);
        for (Py_ssize_t i = 0; i < start && i < PyList_GET_SIZE(obj); ++i) {
            Ref item = Ref::borrow(PyList_GET_ITEM(obj, i));
            out.push_back(pythonize(item.get()));
        }
        return out;
    }
    if (PyDict_Check(obj)) {
        Nesting nesting(" while converting a dict to JSON");
        Py_ssize_t size = PyDict_Size(obj);
        // The entries are taken first, so a conversion hook that changes the dict cannot disturb the walk.
        Ref items = check(PyDict_Items(obj));
        std::vector<std::pair<std::string, Value>> entries;
        entries.reserve((size_t)PyList_GET_SIZE(items.get()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            if (!PyUnicode_Check(key)) kelvo_bind::raise_not_instance(key, "str");
            std::string k(kelvo_bind::utf8(key));
            entries.emplace_back(std::move(k), pythonize(PyTuple_GET_ITEM(pair, 1)));
        }
        // The walk uses its own snapshot, but if a hook added or removed entries the dict's size
        // no longer matches, and RuntimeError is raised.
        if (PyDict_Size(obj) != size) kelvo_bind::raise_runtime_error("dictionary changed size during conversion");
        // Keys are compared as std::string, which is byte order, so "B" sorts before "a".
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Value out = Value::object();
        // operator[] on ordered_json appends new keys, so the object keeps the sorted order.
        for (auto& [k, v] : entries) out[k] = std::move(v);
        return out;
    }
    kelvo_bind::raise_type_error("unsupported type: " + kelvo_bind::type_name(obj));
}

Ref json_to_py(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return kelvo_bind::none();
        case Value::value_t::boolean: return kelvo_bind::boolean(v.get<bool>());
        // Only signed values reach this case. Unsigned JSON values take the next case.
        case Value::value_t::number_integer: return kelvo_bind::i64(v.get<int64_t>());
        case Value::value_t::number_unsigned: {
            uint64_t u = v.get<uint64_t>();
            if (u > (uint64_t)INT64_MAX) return kelvo_bind::f64((double)u);
            return kelvo_bind::i64((long long)u);
        }
        case Value::value_t::number_float: return kelvo_bind::f64(v.get<double>());
        case Value::value_t::string: return kelvo_bind::str(v.get_ref<const std::string&>());
        case Value::value_t::array: {
            Nesting nesting(" while converting JSON to a list");
            Ref list = kelvo_bind::new_list((Py_ssize_t)v.size());
            Py_ssize_t i = 0;
            // PyList_SET_ITEM takes over the reference released from the Ref and fills the
            // preallocated slots in order.
            for (const Value& item : v) PyList_SET_ITEM(list.get(), i++, json_to_py(item).release());
            return list;
        }
        case Value::value_t::object: {
            Nesting nesting(" while converting JSON to a dict");
            std::vector<std::pair<const std::string*, const Value*>> items;
            for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
            // The keys are sorted through pointers, so a JSON object that is not already sorted
            // (for example one parsed from text) still yields a dict in byte order.
            std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            Ref dict = kelvo_bind::new_dict();
            for (const auto& [k, item] : items) {
                Ref key = kelvo_bind::str(*k);
                Ref value = json_to_py(*item);
                kelvo_bind::check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
            }
            return dict;
        }
        // Any other value type, such as discarded or binary, becomes None.
        default: return kelvo_bind::none();
    }
}

}  // namespace kelvo_llm::python
