// Registration of the `backtest` submodule: the exception class, then the classes of each engine, in fixed order.
#include "backtest/python/registrations.hpp"
#include "python/registrations.hpp"

namespace kelvo_backtest::python {

void register_module(PyObject* m) {
    error::register_(m);
    matching_l1::register_(m);
    matching_l2::register_(m);
    matching_l3::register_(m);
    impact::register_(m);
    engine::register_(m);
}

}  // namespace kelvo_backtest::python
