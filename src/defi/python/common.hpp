// Shared pieces of the defi bindings: class cells, the exception class, the Chain members and argument helpers.
#pragma once

#include "defi/error.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/types.hpp"

#include <string>

namespace kelvo_defi::python {

using kelvo_bind::Ref;

kelvo_bind::ExceptionCell& defi_error_cell();

kelvo_bind::ClassCell& chain_cell();
// The shared member object (new reference).
Ref chain_object(Chain c);
// Argument i must be a Chain member.
Chain chain_arg(const kelvo_bind::Args& a, size_t i);

// The classes other binding files take as arguments.
kelvo_bind::ClassCell& provider_cell();
kelvo_bind::ClassCell& signer_cell();


// A static method table entry.
template <const kelvo_bind::Signature& S, kelvo_bind::MethodBody F>
constexpr PyMethodDef static_method(const char* name, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&kelvo_bind::fastcall<S, F>)),
            METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}

// "'{}'"-quoted repr field: the text inserted unchanged.
inline std::string single_quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

void register_error(PyObject* m);
void register_error_variants(PyObject* m);
void register_chain(PyObject* m);
void register_types(PyObject* m);
void register_config(PyObject* m);
void register_evm(PyObject* m);
void register_bridge(PyObject* m);
void register_mev(PyObject* m);

}  // namespace kelvo_defi::python
