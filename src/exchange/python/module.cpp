// Registration of the `exchange` submodule: its classes in their fixed order, stopping at the first failure.
#include "exchange/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_exchange::python {

void register_module(PyObject* m) {
    error::register_(m);
    config::register_(m);
    binance::register_(m);
    okx::register_(m);
    lifecycle::register_(m);
    rate_limiter::register_(m);
}

}  // namespace kelvo_exchange::python
