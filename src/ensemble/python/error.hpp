// The Python exception `EnsembleError`: raised with (code, "[code] display") for an ensemble error.
#pragma once

#include "ensemble/error.hpp"
#include "python/bind/errors.hpp"

namespace kelvo_ensemble::python::error {

kelvo_bind::ExceptionCell& cell();
[[noreturn]] void raise(const EnsembleError& e);

}  // namespace kelvo_ensemble::python::error
