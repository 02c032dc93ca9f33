// Shared pieces of the `exchange` submodule's bindings: the registration steps in their order, ExchangeError and its
// one mapping from a native error, the configuration class cell, and the value converters that the adapter classes
// and the tracker share.
#pragma once

#include "exchange/error.hpp"
#include "exchange/types.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/types.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_exchange::python {

// ---- registration steps, called in this order by register_module ----
void register_error(PyObject* m);
void register_config(PyObject* m);
void register_binance(PyObject* m);
void register_okx(PyObject* m);
void register_lifecycle(PyObject* m);
void register_rate_limiter(PyObject* m);

// ---- ExchangeError ----
kelvo_bind::ExceptionCell& exchange_error_cell();

// A failed exchange operation as the Python error it becomes: args (code, "[code] display"). Only the two texts are
// made here; the exception object is built when it is raised.
struct PyErr {
    std::string code;
    std::string message;
    [[noreturn]] void raise() const;
};
PyErr to_py_err(ExchangeError e);

// ---- configuration ----
kelvo_bind::ClassCell& exchange_config_cell();
// The configuration held by an `ExchangeConfig` object (shared access while copied); the argument TypeError for
// any other object.
ExchangeConfig config_arg(const kelvo_bind::Args& a, size_t i);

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

// ---- results as Python values (dicts with their keys in fixed order, decimals as their exact text) ----
// A snapshot read on a thread that drives a runtime is refused like a blocking call (RuntimeError).
void refuse_inside_runtime();
kelvo_bind::Ref ticker_dict(const Ticker& t);
kelvo_bind::Ref depth_dict(const DepthSnapshot& d);
kelvo_bind::Ref balance_dict(const std::map<std::string, AccountBalance>& balances);
kelvo_bind::Ref positions_list(const std::vector<Position>& positions);
kelvo_bind::Ref account_dict(const AccountInfo& info);
kelvo_bind::Ref funding_dict(const FundingRate& f);
kelvo_bind::Ref open_interest_dict(const OpenInterest& o);
kelvo_bind::Ref long_short_dict(const LongShortRatio& r);
kelvo_bind::Ref brackets_list(const std::vector<LeverageBracket>& brackets);

// Each level as a new [price text, quantity text] list, in order.
kelvo_bind::Ref depth_levels_to_list(const std::vector<Level>& levels);

// ---- setting arguments ----
// 0 to 255 (OverflowError "out of range integral type conversion attempted" outside; the argument TypeError for a
// value that is no integer).
uint8_t leverage_arg(const kelvo_bind::Args& a, size_t i);
// "isolated" / "cross" in any letter case; ValueError "invalid margin type: {} (expected 'isolated' or 'cross')".
MarginType margin_type_arg(const kelvo_bind::Args& a, size_t i);

}  // namespace kelvo_exchange::python
