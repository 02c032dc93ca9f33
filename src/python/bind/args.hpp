// Declared parameter lists and interpreter-style argument parsing for every Python-callable.
// A callable declares its parameters once (`Signature`); `Args` binds the positional and keyword arguments of one call
// to them and raises the TypeErrors the interpreter itself would raise (missing, surplus, unknown, repeated).
#pragma once

#include "python/bind/py.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace kelvo_bind {

struct Signature {
    static constexpr size_t kMaxParams = 16;
    // `display` names the callable in messages ("L1MatchingEngine.submit"; a constructor goes by its class name,
    // "L1MatchingEngine"); `params` are the parameter names in order; the first `required` have no default.
    Signature(const char* display, std::initializer_list<const char*> params, size_t required);
    Signature(const char* display, std::initializer_list<const char*> params);  // every parameter required
    // Names and defaults written once: `defaults` are the Python literals of the last parameters, in order
    // ({"levels"}, {"10"} is "levels=10"). The text signature is generated from them, and `arg<T>` converts the
    // default of a parameter the caller left out, so the two can never disagree.
    Signature(const char* display, std::initializer_list<const char*> params,
              std::initializer_list<const char*> defaults);

    const char* display;
    std::array<const char*, kMaxParams> names{};
    std::array<const char*, kMaxParams> defaults{};  // literal text per parameter; nullptr: required or not declared
    size_t count = 0;
    size_t required = 0;

    // The parameter list as a text signature: "($self, a, levels=10)" (with_self) or "(a, levels=10)". A defaulted
    // parameter without a declared literal (the older constructor) is written "name=None".
    std::string text_signature(bool with_self) const;
    // The default of parameter i as a Python object (borrowed, made once from its literal), or nullptr when the
    // parameter has no declared default.
    PyObject* default_value(size_t i) const;

private:
    mutable std::array<PyObject*, kMaxParams> default_objects_{};
};

class Args {
public:
    // Vectorcall / METH_FASTCALL | METH_KEYWORDS form. The common call (positional arguments only, as many as the
    // signature accepts) is bound inline; keywords and every error go through the general binder.
    Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) : sig_(&sig) {
        const size_t nargs = (size_t)PyVectorcall_NARGS(nargsf);
        if (kwnames == nullptr && nargs >= sig.required && nargs <= sig.count) {
            for (size_t i = 0; i < nargs; ++i) values_[i] = args[i];
            for (size_t i = nargs; i < sig.count; ++i) values_[i] = nullptr;
            return;
        }
        values_.fill(nullptr);
        bind_vector(nargs, args, kwnames);
    }
    // tp_new / tp_init form.
    Args(const Signature& sig, PyObject* args, PyObject* kwargs);

    // The argument bound to parameter i (borrowed), or nullptr when it was not given (only for defaulted parameters).
    PyObject* operator[](size_t i) const { return i < sig_->count ? values_[i] : nullptr; }
    bool given(size_t i) const { return (*this)[i] != nullptr; }
    // Given and not None.
    bool present(size_t i) const { return (*this)[i] != nullptr && (*this)[i] != Py_None; }
    const char* name(size_t i) const { return sig_->names[i]; }
    size_t size() const { return sig_->count; }
    const Signature& signature() const { return *sig_; }

private:
    void bind_vector(size_t nargs, PyObject* const* args, PyObject* kwnames);
    void bind_positional(size_t nargs, PyObject* const* args);
    void bind_keyword(PyObject* key, PyObject* value);
    void check_required() const;

    const Signature* sig_;
    // Entries from the signature's count on are never read (they read as not given); the inline binder leaves them
    // unset.
    std::array<PyObject*, Signature::kMaxParams> values_;
};

}  // namespace kelvo_bind
