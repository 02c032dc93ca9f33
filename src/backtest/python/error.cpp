#include "backtest/python/registrations.hpp"

namespace kelvo_backtest::python::error {

void register_(PyObject*) {}

}  // namespace kelvo_backtest::python::error
