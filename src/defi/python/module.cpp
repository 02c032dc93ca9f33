// Registration of the `defi` submodule: the exception class, the twelve error codes, Chain, the value classes, the
// Uniswap addresses, then the network classes, in this order; the first failure ends the registration.
#include "defi/python/common.hpp"
#include "python/registrations.hpp"

namespace kelvo_defi::python {

void register_module(PyObject* m) {
    error::register_(m);
    error::register_error_variants(m);
    chain::register_(m);
    types::register_(m);
    config::register_(m);
    evm::register_(m);
    bridge::register_(m);
    mev::register_(m);
}

}  // namespace kelvo_defi::python
