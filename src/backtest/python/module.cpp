// Registration of the `backtest` submodule: the exception class, then the classes of each engine, in fixed order.
#include "backtest/python/registrations.hpp"
#include "python/registrations.hpp"

namespace kelvo_backtest::python {

void register_module(PyObject* m) {
    register_error(m);
    register_matching_l1(m);
    register_matching_l2(m);
    register_matching_l3(m);
    register_impact(m);
    register_engine(m);
}

}  // namespace kelvo_backtest::python
