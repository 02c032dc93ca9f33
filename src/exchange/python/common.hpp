// Shared pieces of the `exchange` submodule's bindings: the registration steps in their order, ExchangeError and its
// one mapping from a native error, the configuration class cell, and the value converters that the adapter classes
// and the tracker share.
#pragma once

#include "exchange/error.hpp"
#include "exchange/types.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/types.hpp"

#include <string>
#include <string_view>

namespace kelvo_exchange::python {

// ---- registration steps, called in this order by register_module ----
namespace error { void register_(PyObject* m); }
namespace config { void register_(PyObject* m); }
namespace binance { void register_(PyObject* m); }
namespace okx { void register_(PyObject* m); }

namespace error {

kelvo_bind::ExceptionCell& cell();

// A failed exchange operation as the Python error it becomes: args (code, "[code] display"). Only the two texts are
// made here; the exception object is built when it is raised.
struct PyErr {
    std::string code;
    std::string message;
    [[noreturn]] void raise() const;
};
PyErr to_py_err(ExchangeError e);

}  // namespace error

namespace config {

kelvo_bind::ClassCell& exchange_config_cell();
// The configuration held by an `ExchangeConfig` object (shared access while copied); the argument TypeError for
// any other object.
ExchangeConfig config_arg(const kelvo_bind::Args& a, size_t i);

}  // namespace config

// ---- value converters ----
// "buy" / "sell" in any letter case (full Unicode lower-casing, no trimming); ValueError "invalid parse_side: {}"
// with the text as given. `text` must be a str.
Side parse_side(PyObject* text);
// "gtc" / "ioc" / "fok" likewise; ValueError "invalid parse_tif: {}".
TimeInForce parse_tif(PyObject* text);
// The object's own `__str__` text read as an exact decimal (plain, then scientific when it holds e or E). Errors of
// `__str__` pass unchanged; a non-str result is TypeError; a refused text ValueError "invalid decimal: {}".
Decimal py_to_decimal(PyObject* obj);
// A UUID in any of its four standard text forms; ValueError "invalid order id: {}".
OrderId parse_order_id(std::string_view text);
// The order dict of `place_order`, checked in its fixed order (first failure wins). Entries are read straight from
// the dict's storage, so a subclass's item lookup never runs.
Order dict_to_order(PyObject* dict, ExchangeId exchange);
// The same without a C++ exception: false with the Python error set.
bool read_order(PyObject* dict, ExchangeId exchange, Order& out);

}  // namespace kelvo_exchange::python
