// Shared argument converters. Each `from_py<T>` raises the conversion's own error (TypeError with a reason text,
// OverflowError for an integer outside the target's width); `arg<T>` converts one bound argument and re-raises a
// TypeError as TypeError "argument '{}': {}" so every callable reports conversion failures the same way.
#pragma once

#include "python/bind/args.hpp"
#include "python/bind/py.hpp"
#include "python/bind/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvo_bind {

// Reason texts of conversion failures.
std::string not_instance_reason(PyObject* obj, std::string_view expected);   // "'{}' object is not an instance of '{}'"
std::string cannot_convert_reason(PyObject* obj, std::string_view expected); // "'{}' object cannot be converted to '{}'"
inline constexpr std::string_view kStrToVecReason = "Can't extract `str` to `Vec`";
[[noreturn]] void raise_not_instance(PyObject* obj, std::string_view expected);

// Marker types for objects that are checked but kept as Python objects (borrowed).
struct Dict { PyObject* obj; };   // dict or subclass
struct List { PyObject* obj; };   // list or subclass (a tuple is refused)
struct Str { PyObject* obj; std::string_view text; };  // str, with its UTF-8 text
struct Any { PyObject* obj; };    // anything

double to_f64(PyObject* o);
int64_t to_i64(PyObject* o);
uint64_t to_u64(PyObject* o);
uint32_t to_u32(PyObject* o);
int32_t to_i32(PyObject* o);
bool to_bool(PyObject* o);
std::string_view to_str_view_general(PyObject* o);
// Valid while `o` lives. An ASCII str (nearly every key and name) is read in place.
inline std::string_view to_str_view(PyObject* o) {
    if (PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o))
        return {(const char*)PyUnicode_DATA(o), (size_t)PyUnicode_GET_LENGTH(o)};
    return to_str_view_general(o);
}
Dict to_dict(PyObject* o);
List to_list(PyObject* o);

// Unsigned integers whose every out-of-range value, negative ones included, raises OverflowError
// "out of range integral type conversion attempted" (to_u64 leaves a negative int to the interpreter's own text):
// to_u64_in_range / to_u32_in_range, or as a parameter type, arg<InRange<uint32_t>>(a, i).value.
inline constexpr std::string_view kOutOfRangeText = "out of range integral type conversion attempted";
[[noreturn]] void raise_out_of_range();  // OverflowError kOutOfRangeText
uint64_t to_u64_in_range(PyObject* o);
uint32_t to_u32_in_range(PyObject* o);
template <class T> struct InRange { T value; };

// The value of an int (or an object with __index__) that fits a signed 64-bit integer; nullopt for anything else,
// with no exception left set (for readers that try an integer before other kinds).
std::optional<int64_t> index_as_i64(PyObject* o);

template <class T> struct Converter;
template <> struct Converter<double> { static double from(PyObject* o) { return to_f64(o); } };
template <> struct Converter<int64_t> { static int64_t from(PyObject* o) { return to_i64(o); } };
template <> struct Converter<uint64_t> { static uint64_t from(PyObject* o) { return to_u64(o); } };
template <> struct Converter<uint32_t> { static uint32_t from(PyObject* o) { return to_u32(o); } };
template <> struct Converter<int32_t> { static int32_t from(PyObject* o) { return to_i32(o); } };
template <> struct Converter<InRange<uint64_t>> { static InRange<uint64_t> from(PyObject* o) { return {to_u64_in_range(o)}; } };
template <> struct Converter<InRange<uint32_t>> { static InRange<uint32_t> from(PyObject* o) { return {to_u32_in_range(o)}; } };
template <> struct Converter<bool> { static bool from(PyObject* o) { return to_bool(o); } };
template <> struct Converter<std::string> { static std::string from(PyObject* o) { return std::string(to_str_view(o)); } };
template <> struct Converter<Str> { static Str from(PyObject* o) { return {o, to_str_view(o)}; } };
template <> struct Converter<Dict> { static Dict from(PyObject* o) { return to_dict(o); } };
template <> struct Converter<List> { static List from(PyObject* o) { return to_list(o); } };
template <> struct Converter<Any> { static Any from(PyObject* o) { return {o}; } };
template <class T> struct Converter<std::optional<T>> {
    static std::optional<T> from(PyObject* o) {
        if (o == nullptr || o == Py_None) return std::nullopt;
        return Converter<T>::from(o);
    }
};
// Calls `each(item)` for the items of any sequence except str, in order (TypeError "Can't extract `str` to `Vec`"
// for a str, "'{}' object is not an instance of 'Sequence'" for a non-sequence). Each item is held by a strong
// reference while `each` runs, and the length is read again before every item: a conversion that runs Python code
// may change a list under it.
template <class F>
void for_each_item(PyObject* o, F&& each) {
    if (PyUnicode_Check(o)) raise_type_error(kStrToVecReason);
    if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
    Ref seq = check(watched([o] { return PySequence_Fast(o, "expected a sequence"); }));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
        each(item.get());
    }
}

// Any sequence except str; items converted in order.
template <class T> struct Converter<std::vector<T>> {
    static std::vector<T> from(PyObject* o) {
        std::vector<T> out;
        if (PyList_Check(o) || PyTuple_Check(o)) out.reserve((size_t)Py_SIZE(o));
        for_each_item(o, [&](PyObject* item) { out.push_back(Converter<T>::from(item)); });
        return out;
    }
};

template <class T> T from_py(PyObject* o) { return Converter<T>::from(o); }

// For settings read leniently ("a value that does not convert gives the default"): the value of an int, or of any
// object with __index__ (a NumPy integer), read by the integer converter above as T; nullopt, with the failure
// cleared, for anything else (float, str, None, a value outside T). An interruption raised by __index__ (a
// BaseException that is not an Exception) is not a value that does not convert: it propagates (PyErrorSet).
template <class T> std::optional<T> index_as(PyObject* o) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "an integer type");
    if (!o || !PyIndex_Check(o)) return std::nullopt;
    try {
        return Converter<T>::from(o);
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        drop_error();
        return std::nullopt;
    }
}

template <class T> inline constexpr bool is_optional_v = false;
template <class T> inline constexpr bool is_optional_v<std::optional<T>> = true;
// SystemError for a binding that reads a left-out parameter whose Signature declares no default.
[[noreturn]] void raise_missing_default(const char* name);

// Re-raises the pending TypeError as TypeError "argument '{name}': {reason}" (chained to the original); other
// exceptions are left as they are. Always throws.
[[noreturn]] void rethrow_as_argument_error(const char* name);

// Converts argument i of a call. A TypeError becomes the argument TypeError; OverflowError and others pass unchanged.
// A parameter the caller left out takes the default its Signature declares (see Signature's `defaults`).
template <class T> T arg(const Args& a, size_t i) {
    PyObject* value = a.given(i) ? a[i] : a.signature().default_value(i);
    if (!value && !is_optional_v<T>) raise_missing_default(a.name(i));
    try {
        return Converter<T>::from(value);
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(i));
    }
}
// Argument i must be an instance of the class in `cell` (TypeError "argument '{}': '{}' object is not an instance
// of '{type}'" otherwise). Borrowed: the call's arguments live as long as the call.
PyObject* instance_arg(const Args& a, size_t i, const ClassCell& cell, const char* type);
// The same check, for the callables whose refusal reads "argument '{}': '{}' object cannot be converted to '{type}'".
PyObject* converted_instance_arg(const Args& a, size_t i, const ClassCell& cell, const char* type);
// `o` itself when it is an instance of the class in `cell`; the not-instance TypeError (no argument name) otherwise.
PyObject* to_instance(PyObject* o, const ClassCell& cell, const char* type);

// Argument i: a sequence (read as by for_each_item) of instances of the class in `cell`; `each(item)` is called for
// every item, in order. A str, a non-sequence, an item of another type and a TypeError of `each` are reported as the
// argument's TypeError ("argument '{}': ...").
template <class F>
void for_each_instance_arg(const Args& a, size_t i, const ClassCell& cell, const char* type, F&& each) {
    try {
        for_each_item(a[i], [&](PyObject* item) { each(to_instance(item, cell, type)); });
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(i));
    }
}

// Same, with a default for an argument that was not given.
template <class T> T arg_or(const Args& a, size_t i, T fallback) {
    if (!a.given(i)) return fallback;
    return arg<T>(a, i);
}

}  // namespace kelvo_bind
