// Registration of the TradingEnv class (shared by the `rl` submodule and the stand-alone `kelvo_rl` module).
#pragma once

#include "python/bind/py.hpp"

namespace kelvo_rl::python {

void register_trading_env(PyObject* m);

}  // namespace kelvo_rl::python
