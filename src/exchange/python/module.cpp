// Registration of the `exchange` submodule: its classes in their fixed order, stopping at the first failure.
#include "exchange/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_exchange::python {

void register_module(PyObject* m) {
    register_error(m);
    register_config(m);
    register_binance(m);
    register_okx(m);
    register_lifecycle(m);
    register_rate_limiter(m);
}

}  // namespace kelvo_exchange::python
