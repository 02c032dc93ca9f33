/*
 * Reads Python dicts as records and matches keyword strings, with every failure raised through
 * PyErrorSet as a KeyError or ValueError. A type check or failed conversion becomes the field's
 * ValueError, and any earlier conversion error is dropped first. match_keyword folds ASCII text in
 * place and sends any other text through lowered, which calls str.lower.
 */
#include "python/bind/record.hpp"

namespace kelvo_bind {

PyObject* interned(const char* key) {
    PyObject* s = PyUnicode_InternFromString(key);
    if (!s) throw PyErrorSet{};
    return s;
}

void raise_missing_field(PyObject* key) { raise_key_error("missing '" + std::string(utf8(key)) + "'"); }

void raise_wrong_field(PyObject* key) {
    raise_value_error("field '" + std::string(utf8(key)) + "' has wrong type or value");
}

Text Record::text_slow(PyObject* key, Ref v) const {
    if (!PyUnicode_Check(v.get())) raise_wrong_field(key);
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v.get(), &n);
    // PyUnicode_AsUTF8AndSize fails on a str with lone surrogates; its own error is dropped so
    // only the field's ValueError stays set.
    if (!p) {
        drop_error();
        raise_wrong_field(key);
    }
    // The view points into v's cached UTF-8 form, so v moves into the Text to keep that buffer
    // alive.
    return Text{std::move(v), std::string_view(p, (size_t)n)};
}

Ref Record::dict_item(PyObject* key) const {
    Ref v = item(key);
    if (!PyDict_Check(v.get())) raise_wrong_field(key);
    return v;
}

Ref Record::list_item(PyObject* key) const {
    Ref v = item(key);
    if (!PyList_Check(v.get())) raise_wrong_field(key);
    return v;
}

// Keywords are compared after full Unicode lower-casing. ASCII text (nearly all input) is folded byte by byte;
// anything else goes through str.lower(), which applies the full mapping (so the Kelvin sign folds to 'k').
std::string lowered(PyObject* s) {
    if (PyUnicode_IS_ASCII(s)) {
        const char* p = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(s));
        Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        std::string out(p, (size_t)n);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    // str.lower itself, so that a str subclass's own lower() plays no part.
    Ref low = check(
        watched([s] { return PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", s); }));
    return std::string(utf8(low.get()));
}

int match_keyword(PyObject* s, std::initializer_list<std::string_view> keywords) {
    if (PyUnicode_IS_ASCII(s)) {
        const char* p = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(s));
        const size_t n = (size_t)PyUnicode_GET_LENGTH(s);
        int i = 0;
        for (std::string_view kw : keywords) {
            // ASCII text stores one byte per character, so a length mismatch rules a keyword out
            // early. Example: 'BUY' against {"sell", "buy"} skips "sell" (length 4), then matches
            // "buy" and returns 1.
            if (kw.size() == n) {
                size_t k = 0;
                for (; k < n; ++k) {
                    char c = p[k];
                    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
                    if (c != kw[k]) break;
                }
                if (k == n) return i;
            }
            ++i;
        }
        return -1;
    }
    // Non-ASCII text can change length when lower-cased, so it is compared as a full lowered copy.
    const std::string low = lowered(s);
    int i = 0;
    for (std::string_view kw : keywords) {
        if (low == kw) return i;
        ++i;
    }
    return -1;
}

}  // namespace kelvo_bind
