// The Python exception `ExplainError`: raised with (code, "[code] display") for an explanation error.
#pragma once

#include "explain/error.hpp"
#include "python/bind/errors.hpp"

namespace kelvo_explain::python {

kelvo_bind::ExceptionCell& error_cell();
[[noreturn]] void raise_error(const kelvo_explain::error::ExplainabilityError& e);

}  // namespace kelvo_explain::python
