// Reading Python dicts as records, and matching keyword texts. Every component reads its dict forms through these.
//
// The strong-reference rule: every value read from a dict is held by a strong reference (or copied out) for as long
// as it is used. Converting a later value may run Python code (`__float__`, `__index__`, `__str__`, a key's
// `__eq__`) that replaces or deletes an earlier key; a borrowed pointer to the earlier value would then dangle. What
// `Record` hands out either owns a reference (`Ref`, `Text`) or is a plain native value.
//
// Errors: KeyError "missing '{key}'" for an absent key; ValueError "field '{key}' has wrong type or value" for a value
// that does not convert (None included; the conversion's own error is dropped). An error raised while looking the
// key up passes unchanged. Each raises through the call layer (throws PyErrorSet with the Python error set).
#pragma once

#include "python/bind/convert.hpp"
#include "python/bind/py.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvo_bind {

// An interned str for a dict key (new reference). Hot readers keep one in a function-local static for the process's
// life:  static PyObject* const kKey = interned("mark_price");
PyObject* interned(const char* key);

[[noreturn]] void raise_missing_field(PyObject* key);  // KeyError "missing '{key}'"
[[noreturn]] void raise_wrong_field(PyObject* key);    // ValueError "field '{key}' has wrong type or value"

// A str value held by a strong reference, with its UTF-8 text (valid while `obj` is held).
struct Text {
    Ref obj;
    std::string_view text;
};

// A dict read as a record. The dict itself is borrowed: the caller holds it for the Record's life (a call argument
// does; a dict read out of another record is held by the `Ref` that `item` returned).
class Record {
public:
    explicit Record(PyObject* dict) : dict_(dict) {}
    PyObject* dict() const { return dict_; }

    // item, item_or_null and text are inlined: every order and event dict goes through them
    // (bench/l1_submit.py, bench/backtest_events.py).
    // The value (strong reference); KeyError when absent. `key` should be interned.
    [[gnu::always_inline]] Ref item(PyObject* key) const {
        Ref v = item_or_null(key);
        if (!v) raise_missing_field(key);
        return v;
    }
    // The value (strong reference), or an empty Ref when absent.
    [[gnu::always_inline]] Ref item_or_null(PyObject* key) const {
        PyObject* v = PyDict_GetItemWithError(dict_, key);
        if (!v && PyErr_Occurred()) throw PyErrorSet{};
        return Ref::borrow(v);  // held before anything else can run
    }

    // The value converted to a plain native type (double, the integer types, bool, std::string, std::vector<...>).
    // The value is held while its conversion runs. Marker types that borrow (Str, Dict, List, Any) are refused at
    // compile time: use `text`, `item` or `dict_item`, which hold what they return.
    template <class T>
    T field(PyObject* key) const {
        static_assert(!std::is_same_v<T, Str> && !std::is_same_v<T, Dict> && !std::is_same_v<T, List> &&
                          !std::is_same_v<T, Any>,
                      "borrowing markers would outlive their value; use text()/item()/dict_item()");
        Ref value = item(key);
        if (value.get() == Py_None) raise_wrong_field(key);
        try {
            return from_py<T>(value.get());
        } catch (const PyErrorSet&) {
            drop_error();
            raise_wrong_field(key);
        }
    }

    // A str value with a UTF-8 form, held. Anything else (including text with lone surrogates) is a wrong value.
    [[gnu::always_inline]] Text text(PyObject* key) const {
        Ref v = item(key);
        if (PyUnicode_Check(v.get()) && PyUnicode_IS_COMPACT_ASCII(v.get())) {  // nearly all input: no conversion
            std::string_view t(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(v.get())),
                               (size_t)PyUnicode_GET_LENGTH(v.get()));
            return Text{std::move(v), t};
        }
        return text_slow(key, std::move(v));
    }
    // A dict value, held; anything else is a wrong value.
    Ref dict_item(PyObject* key) const;
    // A list value, held; anything else is a wrong value.
    Ref list_item(PyObject* key) const;

private:
    Text text_slow(PyObject* key, Ref v) const;

    PyObject* dict_;
};

// ---- keywords ----

// A str lower-cased with the full Unicode mapping (str.lower itself, ASCII folded in place). `s` must be a str.
std::string lowered(PyObject* s);
// The index of the keyword that `s` equals after lower-casing, or -1. ASCII text is compared without a copy.
// `s` must be a str; the keywords are lower-case.
int match_keyword(PyObject* s, std::initializer_list<std::string_view> keywords);

}  // namespace kelvo_bind
