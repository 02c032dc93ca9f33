/*
 * Turns the plain dicts that Python passes to the risk engine into core Order and Portfolio
 * values. keys() supplies interned key strings that are built once. required and optional fetch
 * one key and hold its value by a strong reference. text_field, float_field and id_field replace
 * conversion errors with the uniform wrong-field ValueError and let every other exception through.
 * dict_to_order and dict_to_portfolio call these readers in a fixed order, so the first bad key
 * decides which error the caller sees. try_f64 is the shared float conversion, also used by
 * metrics.cpp.
 */
#include "risk/python/dicts.hpp"

#include "backtest/python/types.hpp"
#include "python/bind/record.hpp"
#include "python/bind/convert.hpp"
#include "risk/inputs.hpp"

#include <string>

namespace kelvo_risk::python {

using namespace kelvo_bind;
namespace bt = kelvo_backtest::python;

namespace {

// Interned key objects, made once under the interpreter lock and kept for the process's life.
struct Keys {
    PyObject* id = kelvo_bind::interned("id");
    PyObject* symbol = kelvo_bind::interned("symbol");
    PyObject* side = kelvo_bind::interned("side");
    PyObject* type = kelvo_bind::interned("type");
    PyObject* quantity = kelvo_bind::interned("quantity");
    PyObject* tif = kelvo_bind::interned("tif");
    PyObject* price = kelvo_bind::interned("price");
    PyObject* base_currency = kelvo_bind::interned("base_currency");
    PyObject* commission_rate = kelvo_bind::interned("commission_rate");
    PyObject* cash = kelvo_bind::interned("cash");
    PyObject* positions = kelvo_bind::interned("positions");
    PyObject* avg_cost = kelvo_bind::interned("avg_cost");
    PyObject* market_price = kelvo_bind::interned("market_price");
};

// An accessor rather than a namespace-scope object, so the strings are built on first use while
// the interpreter is running, not during static initialization.
const Keys& keys() {
    static const Keys k;
    return k;
}

// dict[key] held strongly; KeyError "missing '{key}'" when absent.
Ref required(PyObject* dict, PyObject* key) { return kelvo_bind::Record(dict).item(key); }

// dict[key] held strongly, or an empty Ref when absent.
Ref optional(PyObject* dict, PyObject* key) {
    // NULL means either absent or a failed lookup, such as a key whose __eq__ raises;
    // PyErr_Occurred tells the two apart. The borrowed value is made strong at once because a
    // later conversion may delete the item.
    PyObject* v = PyDict_GetItemWithError(dict, key);
    if (!v && PyErr_Occurred()) throw PyErrorSet{};
    return Ref::borrow(v);
}

// A str with a UTF-8 form (lone surrogates have none and count as a wrong value).
Ref text_field(PyObject* dict, PyObject* key) {
    Ref v = required(dict, key);
    if (!PyUnicode_Check(v.get())) kelvo_bind::raise_wrong_field(key);
    // ASCII text always has a UTF-8 form, so the encoding check runs only for non-ASCII strings,
    // and its UnicodeEncodeError is then replaced by the wrong-field ValueError.
    if (!PyUnicode_IS_ASCII(v.get()) && !PyUnicode_AsUTF8AndSize(v.get(), nullptr)) {
        kelvo_bind::drop_error();
        kelvo_bind::raise_wrong_field(key);
    }
    return v;
}

double float_field(PyObject* dict, PyObject* key) {
    Ref v = required(dict, key);
    double out;
    if (!try_f64(v.get(), out)) kelvo_bind::raise_wrong_field(key);
    return out;
}

uint64_t id_field(PyObject* dict, PyObject* key) {
    Ref v = required(dict, key);
    // Integers only (floats, str and None are refused); negative or beyond 64 bits is a wrong value, never truncated.
    try {
        return to_u64(v.get());
    } catch (const PyErrorSet&) {
        // Only these three errors are replaced; anything else, such as MemoryError, is rethrown
        // with its error state untouched.
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError) &&
            !PyErr_ExceptionMatches(PyExc_ValueError))
            throw;
        kelvo_bind::drop_error();
        kelvo_bind::raise_wrong_field(key);
    }
}

}  // namespace

bool try_f64(PyObject* o, double& out) {
    try {
        // out is written only on success; after false it keeps its old value.
        out = to_f64(o);
        return true;
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
            !PyErr_ExceptionMatches(PyExc_OverflowError))
            throw;
        kelvo_bind::drop_error();
        return false;
    }
}

// Side and tif are parsed as soon as they are read, but the type text is judged only after tif. So
// a dict with every key except "tif" and with type "stop" fails with KeyError "missing 'tif'", not
// with the unsupported-type error.
kelvo_core::Order dict_to_order(PyObject* dict) {
    const Keys& k = keys();
    const uint64_t id = id_field(dict, k.id);
    const Ref symbol = text_field(dict, k.symbol);
    const kelvo_core::Side side = bt::parse_side(text_field(dict, k.side).get());
    const Ref type = text_field(dict, k.type);
    double quantity = quantity_from_f64(float_field(dict, k.quantity));
    // A negative quantity would pass the order-value limit (its value is never above it) and move the position
    // against the order's side.
    if (quantity < 0.0) kelvo_bind::raise_wrong_field(k.quantity);
    const kelvo_core::TimeInForce tif = bt::parse_tif(text_field(dict, k.tif).get());
    const std::string kind = kelvo_bind::lowered(type.get());
    kelvo_core::OrderType order_type;
    // For "market", order_type keeps its default-constructed value and "price" is never read, so
    // it may be missing or hold anything.
    if (kind == "limit")
        order_type = kelvo_core::OrderType::limit(kelvo_core::Price{price_from_f64(float_field(dict, k.price))});
    else if (kind != "market")
        raise_value_error("unsupported order type: " + kind + " (RiskEngine input only accepts 'market' / 'limit')");
    return kelvo_core::Order::for_instrument(id, spot_from_symbol(utf8(symbol.get())), side, order_type, quantity,
                                             tif);
}

kelvo_core::Portfolio dict_to_portfolio(PyObject* dict) {
    const Keys& k = keys();
    const std::string base(utf8(text_field(dict, k.base_currency).get()));
    const double commission_rate = float_field(dict, k.commission_rate);
    kelvo_core::Portfolio portfolio(kelvo_core::Currency(base), commission_rate);

    if (Ref cash = optional(dict, k.cash)) {
        // A "cash" value that is not a dict fails inside from_py with the call layer's TypeError;
        // an amount that is not a number fails with to_f64's own error, not the wrong-field one.
        Dict entries = from_py<Dict>(cash.get());
        for_each_item(entries.obj, [&](PyObject* key, PyObject* value) {
            const kelvo_core::Currency currency(to_str_view(key));
            portfolio.deposit(currency, to_f64(value));
        });
    }
    if (Ref positions = optional(dict, k.positions)) {
        Dict entries = from_py<Dict>(positions.get());
        for_each_item(entries.obj, [&](PyObject* key, PyObject* value) {
            const std::string_view symbol = to_str_view(key);
            // pos borrows from value, which for_each_item holds strongly for the whole call.
            PyObject* pos = from_py<Dict>(value).obj;
            kelvo_core::Position p;
            p.quantity = quantity_from_f64(float_field(pos, k.quantity));
            p.avg_cost = price_from_f64(float_field(pos, k.avg_cost));
            if (Ref mp = optional(pos, k.market_price)) {
                double v;
                // This error has its own message, without "or value", unlike the other wrong-field
                // errors.
                if (!try_f64(mp.get(), v)) raise_value_error("field 'market_price' has wrong type");
                p.market_price = price_from_f64(v);
            }
            // Instrument and symbol both come from the outer key, so a "symbol" entry inside the
            // position dict is never read.
            assign_spot(p.instrument, symbol);
            p.symbol.assign(symbol);
            p.unrealized_pnl = 0.0;
            // Derived from the sign: a quantity of -10 gives is_short true, while 0 and 10 give
            // false.
            p.is_short = p.quantity < 0.0;
            portfolio.add_position(std::move(p));
        });
    }
    return portfolio;
}

}  // namespace kelvo_risk::python
