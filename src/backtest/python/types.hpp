// The dict forms in which Python hands orders and instruments to the backtest submodule and receives fills,
// submission results and depth rows back. Readers take keys in a fixed order and raise at the first failure:
// KeyError "missing '{key}'" for an absent key, ValueError "field '{key}' has wrong type or value" for a value that
// does not convert (None included), or a ValueError naming the bad keyword. Keywords match in any letter case.
// Every value read is held while later values convert (the call layer's strong-reference rule), so a conversion
// that changes the dict cannot change what was already read.
// Every function raises through the call layer (throws kelvo_bind::PyErrorSet with the Python error set).
#pragma once

#include <string>

#include "backtest/matching/matching_engine.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/record.hpp"

#include <string_view>
#include <vector>

namespace kelvo_backtest::python {

// The dict reader, keyword matching and interned keys live in the call layer (python/bind/record.hpp).
using kelvo_bind::interned;
using kelvo_bind::lowered;
using kelvo_bind::raise_wrong_field;

// The order dict: "id", "instrument", "side", "type", "quantity", "tif" and, for a limit order, "price".
kelvo_core::Order dict_to_order(PyObject* dict);
// The instrument dict: "kind", "base", "quote" and, for a swap, "settle" and "contract_size".
kelvo_core::Instrument parse_instrument(PyObject* dict);

// ---- the quick read ----
// Nearly every order dict is written with literal keys (interned by the compiler, like ours) and holds values of
// the plain types: int, float, str (ASCII) and dict. Such a dict is read in one pass over its entries, matching the
// keys by identity, where the general read looks each key up. The quick read runs no Python code and changes
// nothing; it answers false on anything else (another key or value type, a keyword to report, a number that does
// not convert), and the caller then reads the dict the general way, which raises what it must.

// An order dict's fields, its instrument dict not yet read (borrowed: the order dict holds it).
struct PlainOrder {
    uint64_t id = 0;
    PyObject* instrument = nullptr;
    kelvo_core::Side side = kelvo_core::Side::Buy;
    bool market = false;
    double price = 0.0;  // a limit order's limit (as the general read makes it)
    double quantity = 0.0;
    kelvo_core::TimeInForce tif = kelvo_core::TimeInForce::GTC;
};
bool read_plain_order(PyObject* dict, PlainOrder& out);

// Finds the values of `n` interned keys (what a key written in Python source is) in one pass over `dict`, matching
// by identity: each value borrowed, null when not met that way (for the caller to look up the usual way). False
// when the dict is not one the quick read takes (large, or a key that is not an exact str).
bool scan_keys(PyObject* dict, PyObject* const* keys, PyObject** values, size_t n);
bool read_plain_instrument(PyObject* dict, kelvo_core::Instrument& out);

// A stamp that changes whenever `dict` changes (with `dict` itself held, equal stamps mean equal contents): a
// reader may keep what it made of the dict for as long as the stamp stays. 0 when the interpreter offers none.
uint64_t dict_stamp(PyObject* dict);

// "buy" / "sell" in any letter case, else ValueError "invalid parse_side: {text as passed}". `text` must be a str.
kelvo_core::Side parse_side(PyObject* text);
kelvo_core::Side parse_side(std::string_view utf8_text);
// "gtc" / "ioc" / "fok" / "gfd" / "fak" in any letter case, else ValueError "invalid parse_tif: {text as passed}".
kelvo_core::TimeInForce parse_tif(PyObject* text);
kelvo_core::TimeInForce parse_tif(std::string_view utf8_text);

// dict[key] converted to a plain native type T (double, uint64_t, int64_t, bool, std::string, ...), read through
// kelvo_bind::Record (the value is held while it converts): KeyError "missing '{key}'" when absent, ValueError
// "field '{key}' has wrong type or value" when it does not convert.
template <class T>
T require_dict_field(PyObject* dict, PyObject* key) {
    return kelvo_bind::Record(dict).field<T>(key);
}
template <class T>
T require_dict_field(PyObject* dict, const char* key) {
    kelvo_bind::Ref k = kelvo_bind::Ref::steal(interned(key));
    return require_dict_field<T>(dict, k.get());
}

// {"fill_id", "taker_order_id", "maker_order_id", "price", "quantity", "taker_side" ("BUY"/"SELL"), "timestamp_ns"}
kelvo_bind::Ref match_fill_to_dict(const MatchFill& fill);
// {"fills": [fill dicts], "is_filled", "is_partially_filled", "remaining_quantity"}. The dict may be the one the
// previous call returned, filled again: only when its caller has let it go, unchanged (see types.cpp).
kelvo_bind::Ref submit_result_to_dict(const SubmitResult& result);
// [{"price", "quantity", "order_count"}, ...] in the rows' order.
kelvo_bind::Ref levels_to_pylist(const std::vector<DepthLevel>& levels);

}  // namespace kelvo_backtest::python
