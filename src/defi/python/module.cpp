// Registration of the `defi` submodule: the exception class, the twelve error codes, Chain, the value classes, the
// Uniswap addresses, then the network classes, in this order; the first failure ends the registration.
#include "defi/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_defi::python {

void register_module(PyObject* m) {
    register_error(m);
    register_error_variants(m);
    register_chain(m);
    register_types(m);
    register_config(m);
    register_evm(m);
    register_bridge(m);
    register_mev(m);
}

}  // namespace kelvo_defi::python
