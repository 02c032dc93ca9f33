#include "backtest/python/registrations.hpp"

namespace kelvo_backtest::python::matching_l3 {

void register_(PyObject*) {}

}  // namespace kelvo_backtest::python::matching_l3
