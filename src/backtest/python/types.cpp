#include "backtest/python/types.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

namespace kelvo_backtest::python {

using kelvo_bind::check;
using kelvo_bind::PyErrorSet;
using kelvo_bind::Ref;
using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::Side;
using kelvo_core::TimeInForce;
using kelvo_bind::match_keyword;

namespace {

// Interned keys: their hashes are cached, and dict lookups with them mostly end at a pointer comparison.
struct Keys {
    PyObject* id = interned("id");
    PyObject* instrument = interned("instrument");
    PyObject* side = interned("side");
    PyObject* type = interned("type");
    PyObject* quantity = interned("quantity");
    PyObject* tif = interned("tif");
    PyObject* price = interned("price");
    PyObject* kind = interned("kind");
    PyObject* base = interned("base");
    PyObject* quote = interned("quote");
    PyObject* settle = interned("settle");
    PyObject* contract_size = interned("contract_size");
    PyObject* fill_id = interned("fill_id");
    PyObject* taker_order_id = interned("taker_order_id");
    PyObject* maker_order_id = interned("maker_order_id");
    PyObject* taker_side = interned("taker_side");
    PyObject* timestamp_ns = interned("timestamp_ns");
    PyObject* fills = interned("fills");
    PyObject* is_filled = interned("is_filled");
    PyObject* is_partially_filled = interned("is_partially_filled");
    PyObject* remaining_quantity = interned("remaining_quantity");
    PyObject* order_count = interned("order_count");
    PyObject* buy_text = interned("BUY");
    PyObject* sell_text = interned("SELL");
};

// Created on first use, under the interpreter lock.
const Keys& keys() {
    static const Keys k;
    return k;
}

Ref text_object(std::string_view utf8_text) {
    return check(PyUnicode_DecodeUTF8(utf8_text.data(), (Py_ssize_t)utf8_text.size(), "surrogateescape"));
}

}  // namespace

Side parse_side(PyObject* text) {
    switch (match_keyword(text, {"buy", "sell"})) {
        case 0: return Side::Buy;
        case 1: return Side::Sell;
        default: kelvo_bind::raise_value_error("invalid parse_side: " + std::string(kelvo_bind::utf8(text)));
    }
}

Side parse_side(std::string_view utf8_text) { return parse_side(text_object(utf8_text).get()); }

TimeInForce parse_tif(PyObject* text) {
    switch (match_keyword(text, {"gtc", "ioc", "fok", "gfd", "fak"})) {
        case 0: return TimeInForce::GTC;
        case 1: return TimeInForce::IOC;
        case 2: return TimeInForce::FOK;
        case 3: return TimeInForce::GFD;
        case 4: return TimeInForce::FAK;
        default: kelvo_bind::raise_value_error("invalid parse_tif: " + std::string(kelvo_bind::utf8(text)));
    }
}

TimeInForce parse_tif(std::string_view utf8_text) { return parse_tif(text_object(utf8_text).get()); }

Instrument parse_instrument(PyObject* dict) {
    const Keys& k = keys();
    const kelvo_bind::Record r(dict);
    const kelvo_bind::Text kind = r.text(k.kind);
    const int which = match_keyword(kind.obj.get(), {"spot", "swap"});
    if (which < 0)
        kelvo_bind::raise_value_error("invalid instrument kind: " + lowered(kind.obj.get()) +
                                      " (expected 'spot' / 'swap')");
    std::string base(r.text(k.base).text);
    std::string quote(r.text(k.quote).text);
    if (which == 0) return Instrument::spot(kelvo_core::Symbol(std::move(base)), kelvo_core::Symbol(std::move(quote)));
    const kelvo_bind::Text settle = r.text(k.settle);
    const double contract_size = r.field<double>(k.contract_size);
    kelvo_core::SwapSettle settle_kind;
    switch (match_keyword(settle.obj.get(), {"usd_margin", "coin_margin"})) {
        case 0: settle_kind = kelvo_core::SwapSettle::UsdMargin; break;
        case 1: settle_kind = kelvo_core::SwapSettle::CoinMargin; break;
        default:
            kelvo_bind::raise_value_error("invalid settle: " + lowered(settle.obj.get()) +
                                          " (expected 'usd_margin' / 'coin_margin')");
    }
    return Instrument::swap(kelvo_core::Symbol(std::move(base)), kelvo_core::Symbol(std::move(quote)), settle_kind,
                          contract_size);
}

Order dict_to_order(PyObject* dict) {
    const Keys& k = keys();
    const kelvo_bind::Record r(dict);
    const uint64_t id = r.field<uint64_t>(k.id);
    const Ref inst = r.item(k.instrument);
    if (!PyDict_Check(inst.get())) kelvo_bind::raise_value_error("field 'instrument' must be a dict");
    Instrument instrument = parse_instrument(inst.get());
    const Side side = parse_side(r.text(k.side).obj.get());
    const kelvo_bind::Text type = r.text(k.type);
    double quantity = r.field<double>(k.quantity);
    if (!std::isfinite(quantity)) quantity = 0.0;
    const TimeInForce tif = parse_tif(r.text(k.tif).obj.get());
    kelvo_core::OrderType order_type;
    switch (match_keyword(type.obj.get(), {"market", "limit"})) {
        case 0: order_type = kelvo_core::OrderType::market(); break;
        case 1: {
            double price = r.field<double>(k.price);
            if (!(price >= 0.0) || std::isinf(price)) price = 0.0;  // negative, infinite or NaN; 0 and -0 stay
            order_type = kelvo_core::OrderType::limit(kelvo_core::Price{price});
            break;
        }
        default:
            kelvo_bind::raise_value_error("unsupported order type: " + lowered(type.obj.get()) +
                                          " (only 'market' / 'limit')");
    }
    return Order::for_instrument(id, std::move(instrument), side, order_type, quantity, tif);
}

namespace {

void put(PyObject* d, PyObject* key, Ref value) { kelvo_bind::check_status(PyDict_SetItem(d, key, value.get())); }

}  // namespace

namespace {

// The value objects of the fill dicts of one answer. Consecutive fills of one taker repeat its id and time stamp
// and often a price or quantity: an int or float object equal in every bit to the previous fill's is shared
// (immutable values, so nothing can tell), which saves an allocation per field.
struct FillValues {
    Ref taker, timestamp, price, quantity;
    uint64_t taker_v = 0;
    int64_t timestamp_v = 0;
    double price_v = 0.0, quantity_v = 0.0;

    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    Ref dict(const MatchFill& fill) {
        const Keys& k = keys();
        if (!taker || taker_v != fill.taker_order_id) {
            taker = kelvo_bind::u64(fill.taker_order_id);
            taker_v = fill.taker_order_id;
        }
        if (!timestamp || timestamp_v != fill.timestamp_ns) {
            timestamp = kelvo_bind::i64(fill.timestamp_ns);
            timestamp_v = fill.timestamp_ns;
        }
        if (!price || !same(price_v, fill.price.value)) {
            price = kelvo_bind::f64(fill.price.value);
            price_v = fill.price.value;
        }
        if (!quantity || !same(quantity_v, fill.quantity)) {
            quantity = kelvo_bind::f64(fill.quantity);
            quantity_v = fill.quantity;
        }
        // Sized for its seven keys up front: a plain new dict would be resized on the way.
        Ref d = check(_PyDict_NewPresized(7));
        put(d.get(), k.fill_id, kelvo_bind::u64(fill.fill_id));
        put(d.get(), k.taker_order_id, taker);
        put(d.get(), k.maker_order_id, kelvo_bind::u64(fill.maker_order_id));
        put(d.get(), k.price, price);
        put(d.get(), k.quantity, quantity);
        put(d.get(), k.taker_side, Ref::borrow(fill.taker_side == Side::Buy ? k.buy_text : k.sell_text));
        put(d.get(), k.timestamp_ns, timestamp);
        return d;
    }
};

}  // namespace

Ref match_fill_to_dict(const MatchFill& fill) { return FillValues{}.dict(fill); }

Ref submit_result_to_dict(const SubmitResult& result) {
    const Keys& k = keys();
    Ref fills = kelvo_bind::new_list((Py_ssize_t)result.fills.size());
    FillValues values;
    for (size_t i = 0; i < result.fills.size(); ++i)
        PyList_SET_ITEM(fills.get(), (Py_ssize_t)i, values.dict(result.fills[i]).release());
    Ref d = kelvo_bind::new_dict();
    put(d.get(), k.fills, std::move(fills));
    put(d.get(), k.is_filled, kelvo_bind::boolean(result.is_filled));
    put(d.get(), k.is_partially_filled, kelvo_bind::boolean(result.is_partially_filled));
    put(d.get(), k.remaining_quantity, kelvo_bind::f64(result.remaining_quantity));
    return d;
}

Ref levels_to_pylist(const std::vector<DepthLevel>& levels) {
    const Keys& k = keys();
    Ref list = kelvo_bind::new_list((Py_ssize_t)levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        Ref d = kelvo_bind::new_dict();
        put(d.get(), k.price, kelvo_bind::f64(levels[i].price.value));
        put(d.get(), k.quantity, kelvo_bind::f64(levels[i].quantity));
        put(d.get(), k.order_count, kelvo_bind::u64(levels[i].order_count));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, d.release());
    }
    return list;
}

}  // namespace kelvo_backtest::python
