#include "backtest/python/registrations.hpp"

namespace kelvo_backtest::python::engine {

void register_(PyObject*) {}

}  // namespace kelvo_backtest::python::engine
