// The Python exception `EnsembleError`: raised with (code, "[code] display") for an ensemble error.
#pragma once

#include "ensemble/error.hpp"
#include "python/bind/errors.hpp"

namespace kelvo_ensemble::python {

kelvo_bind::ExceptionCell& error_cell();
[[noreturn]] void raise_error(const EnsembleError& e);

}  // namespace kelvo_ensemble::python
