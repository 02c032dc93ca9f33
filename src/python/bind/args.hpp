// Declared parameter lists and interpreter-style argument parsing for every Python-callable.
// A callable declares its parameters once (`Signature`); `Args` binds the positional and keyword arguments of one call
// to them and raises the TypeErrors the interpreter itself would raise (missing, surplus, unknown, repeated).
#pragma once

#include "python/bind/py.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace kelvo_bind {

struct Signature {
    static constexpr size_t kMaxParams = 16;
    // `display` names the callable in messages ("L1MatchingEngine.submit"; a constructor goes by its class name,
    // "L1MatchingEngine"); `params` are the parameter names in order; the first `required` have no default.
    Signature(const char* display, std::initializer_list<const char*> params, size_t required);
    Signature(const char* display, std::initializer_list<const char*> params);  // every parameter required

    const char* display;
    std::array<const char*, kMaxParams> names{};
    size_t count = 0;
    size_t required = 0;
};

class Args {
public:
    // Vectorcall / METH_FASTCALL | METH_KEYWORDS form.
    Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    // tp_new / tp_init form.
    Args(const Signature& sig, PyObject* args, PyObject* kwargs);

    // The argument bound to parameter i (borrowed), or nullptr when it was not given (only for defaulted parameters).
    PyObject* operator[](size_t i) const { return values_[i]; }
    bool given(size_t i) const { return values_[i] != nullptr; }
    // Given and not None.
    bool present(size_t i) const { return values_[i] != nullptr && values_[i] != Py_None; }
    const char* name(size_t i) const { return sig_->names[i]; }
    size_t size() const { return sig_->count; }

private:
    void bind_positional(size_t nargs, PyObject* const* args);
    void bind_keyword(PyObject* key, PyObject* value);
    void check_required() const;

    const Signature* sig_;
    std::array<PyObject*, Signature::kMaxParams> values_{};
};

}  // namespace kelvo_bind
