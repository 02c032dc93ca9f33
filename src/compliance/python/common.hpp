// Shared pieces of the compliance bindings: the exception and its conversion, the class cells, the four text
// parsers of trade and filter dicts, and the result conversions.
#pragma once

#include "compliance/module.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/json_text.hpp"
#include "python/bind/types.hpp"

namespace kelvo_compliance::python {

using kelvo_bind::Ref;

// ---- ComplianceError ----
kelvo_bind::ExceptionCell& compliance_error_cell();
// Raises ComplianceError(code, "[code] display text").
[[noreturn]] void raise_compliance(const ComplianceError& e);

// ---- Classes ----
kelvo_bind::ClassCell& config_cell();
// A new ComplianceConfig object holding a copy.
Ref config_object(const ComplianceConfig& c);

// ---- Text parsers (the text is lower-cased with the full Unicode mapping first; `text` must be a str or, for
// the optional ones, nullptr for the default). ValueError with the quoted lower-cased text otherwise. ----
TradeSide parse_side(PyObject* text);
TradeStatus parse_status(PyObject* text);          // default "filled"
LiquidityType parse_liquidity(PyObject* text);     // default "taker"
OrderType parse_order_type(PyObject* text);        // default "market"

// The quoted form of a text in reprs and messages.
std::string quoted_text(std::string_view s);

// Registration steps, called in this order by register_module.
void register_error(PyObject* m);
void register_types(PyObject* m);
// ComplianceModule and load_config_from_toml.
void register_compliance_module(PyObject* m);

}  // namespace kelvo_compliance::python
