// Exception classes of the module: `KelvoError`, the ten component exceptions and the fault exception.
// Each class is created once per process on first use. A component error reaches Python with exactly two
// arguments: the code and "[code] message".
#pragma once

#include "python/bind/py.hpp"

#include <string>
#include <string_view>

namespace kelvo_bind {

struct ExceptionCell {
    std::string type_name;  // "kelvo_zudar._native.backtest.BacktestError"
    std::string doc;
    PyObject* base;         // borrowed; PyExc_Exception or PyExc_BaseException
    PyObject* cls = nullptr;
};

// The class object (borrowed), created on the first call. Throws PyErrorSet when the interpreter refuses: the
// pending exception's message then begins "Failed to initialize new exception type.".
PyObject* exception_class(ExceptionCell& cell);

// A component exception cell for `module` ("backtest") and `name` ("BacktestError"), with the shared doc text.
ExceptionCell component_exception(std::string_view module, std::string_view name);

// Raises `cell`'s class with args (code, "[code] display").
[[noreturn]] void raise_component(ExceptionCell& cell, std::string_view code, std::string_view display);

// Raises the binding layer's fault exception (derived from BaseException, not Exception) with `message`.
[[noreturn]] void raise_fault(std::string_view message);

ExceptionCell& kelvo_error_cell();
ExceptionCell& fault_exception_cell();

}  // namespace kelvo_bind
