// Shared pieces of the oms bindings: the decimal text bridge, id and time conversions, the class cells and the
// constructors of the value objects that several classes hand out.
#pragma once

#include "oms/manager.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/core_values.hpp"
#include "python/bind/method.hpp"
#include "python/bind/types.hpp"

#include <optional>
#include <string>

namespace kelvo_oms::python {

using kelvo_bind::Ref;

// ---- Decimal text bridge ----
// str(obj) parsed as an exact decimal (plain form, then the scientific fallback); ValueError
// "invalid decimal: {}" with the parser's text otherwise. Errors of the object's own __str__ pass unchanged.
Decimal py_to_decimal_general(PyObject* obj);
// The common argument, an ASCII str in the short plain form, is read inline; everything else goes the general way.
inline Decimal py_to_decimal(PyObject* obj) {
    if (PyUnicode_CheckExact(obj) && PyUnicode_IS_COMPACT_ASCII(obj)) {
        Decimal d;
        if (kelvo_core::parse_decimal_short({(const char*)PyUnicode_DATA(obj), (size_t)PyUnicode_GET_LENGTH(obj)}, d))
            return d;
    }
    return py_to_decimal_general(obj);
}
// str(obj) without validation; when __str__ fails, the object itself must be a str.
std::string decimal_to_string(PyObject* obj);
// The decimal's plain text as a Python str.
Ref decimal_out(const Decimal& d);
// RFC 3339 UTC text.
Ref time_out(UtcTime t);

// Converts argument i through the decimal bridge.
inline Decimal decimal_arg(const kelvo_bind::Args& a, size_t i) { return py_to_decimal(a[i]); }
// Instance arguments: kelvo_bind::instance_arg (python/bind/convert.hpp).
using kelvo_bind::instance_arg;
// An order id text in any standard UUID form; ValueError "invalid order id: {}" otherwise.
OrderId parse_order_id(std::string_view text);
// None: the current time; otherwise RFC 3339 text converted to UTC; ValueError "{prefix}{fault}" otherwise.
UtcTime parse_time_or_now(const std::optional<kelvo_bind::Str>& text, const char* prefix);

// ---- OmsError ----
kelvo_bind::ExceptionCell& oms_error_cell();
[[noreturn]] void raise_oms(const OmsError& e);

// ---- Classes ----
kelvo_bind::ClassCell& side_cell();
kelvo_bind::ClassCell& order_type_cell();
kelvo_bind::ClassCell& order_status_cell();
kelvo_bind::ClassCell& order_cell();
kelvo_bind::ClassCell& position_cell();

// The value held by a Python OrderStatus: four texts, not a native status.
struct StatusTexts {
    std::string kind;
    std::optional<std::string> filled_qty;
    std::optional<std::string> avg_price;
    std::optional<std::string> reason;
};

// The one object of each member (new reference).
Ref side_object(Side s);
Ref order_type_object(OrderType t);
// A new OrderStatus object made from a native status.
Ref status_object(const OrderStatus& s);
// The native status of an OrderStatus object; ValueError when its kind or fields cannot form one.
OrderStatus status_from_texts(const StatusTexts& s);
// A new Position object holding a copy.
Ref position_object(const Position& p);

}  // namespace kelvo_oms::python

// How oms values show as Python properties (kelvo_bind::member): the order type as its one member object, a status
// as a new OrderStatus. Decimals and times come from python/bind/core_values.hpp; the side (a core type) is shown
// through `computed` with side_object.
template <> struct kelvo_bind::ToPy<kelvo_oms::OrderType> {
    static Ref from(kelvo_oms::OrderType t) { return kelvo_oms::python::order_type_object(t); }
};
template <> struct kelvo_bind::ToPy<kelvo_oms::OrderStatus> {
    static Ref from(const kelvo_oms::OrderStatus& s) { return kelvo_oms::python::status_object(s); }
};
