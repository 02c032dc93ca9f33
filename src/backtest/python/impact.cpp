#include "backtest/python/registrations.hpp"

namespace kelvo_backtest::python::impact {

void register_(PyObject*) {}

}  // namespace kelvo_backtest::python::impact
