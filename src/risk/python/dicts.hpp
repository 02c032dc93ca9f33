// The dict forms in which Python hands orders and portfolios to the risk engine. Readers take keys in a fixed order
// and stop at the first failure: KeyError "missing '{key}'" for an absent required key, ValueError
// "field '{key}' has wrong type or value" for a value that does not read, and the TypeErrors of the call layer for
// "cash" / "positions" entries of the wrong type. Every item is held by a strong reference while it is read: a
// value's own __float__ may change the dict being read, which ends the read with an error or a result, never a crash.
#pragma once

#include "core/order/order.hpp"
#include "core/portfolio/portfolio.hpp"
#include "python/bind/py.hpp"

namespace kelvo_risk::python {

// "id", "symbol", "side", "type", "quantity", "tif" and, for a limit order, "price". A negative quantity is refused.
kelvo_core::Order dict_to_order(PyObject* dict);
// "base_currency", "commission_rate", then the optional "cash" and "positions" dicts in their own order.
kelvo_core::Portfolio dict_to_portfolio(PyObject* dict);

// Calls f(key, value) for each item of `dict` in order, both held strongly for the call. RuntimeError "dictionary
// changed size during iteration" when a call changes the dict's size, as Python's own iteration reports it.
template <class F>
void for_each_item(PyObject* dict, F&& f) {
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    Py_ssize_t pos = 0;
    PyObject* k;
    PyObject* v;
    while (PyDict_Next(dict, &pos, &k, &v)) {
        kelvo_bind::Ref key = kelvo_bind::Ref::borrow(k);
        kelvo_bind::Ref value = kelvo_bind::Ref::borrow(v);
        f(key.get(), value.get());
        if (PyDict_GET_SIZE(dict) != size) kelvo_bind::raise_runtime_error("dictionary changed size during iteration");
    }
}

// Converts `o` to a float; false (error cleared) when it does not convert with a TypeError, ValueError or
// OverflowError. Other exceptions (KeyboardInterrupt, MemoryError, ...) pass.
bool try_f64(PyObject* o, double& out);

}  // namespace kelvo_risk::python
