// The value converters shared by the adapter classes and the tracker, and the order dict of `place_order`.
#include "exchange/python/common.hpp"

#include "python/bind/record.hpp"

namespace kelvo_exchange::python {

using namespace kelvo_bind;

Side parse_side(PyObject* text) {
    switch (match_keyword(text, {"buy", "sell"})) {
        case 0: return Side::Buy;
        case 1: return Side::Sell;
        default: raise_value_error("invalid parse_side: " + std::string(utf8(text)));
    }
}

TimeInForce parse_tif(PyObject* text) {
    switch (match_keyword(text, {"gtc", "ioc", "fok"})) {
        case 0: return TimeInForce::Gtc;
        case 1: return TimeInForce::Ioc;
        case 2: return TimeInForce::Fok;
        default: raise_value_error("invalid parse_tif: " + std::string(utf8(text)));
    }
}

Decimal py_to_decimal(PyObject* obj) {
    Ref text;
    if (PyUnicode_CheckExact(obj)) {
        text = Ref::borrow(obj);
    } else {
        static PyObject* const kStr = interned("__str__");
        text = check(PyObject_CallMethodNoArgs(obj, kStr));
        if (!PyUnicode_Check(text.get())) raise_not_instance(text.get(), "str");
    }
    kelvo_core::DecimalParse p = kelvo_core::parse_decimal(utf8(text.get()));
    if (!p) raise_value_error(std::string("invalid decimal: ") + p.error);
    return *p.value;
}

OrderId parse_order_id(std::string_view text) {
    kelvo_core::UuidParse p = kelvo_core::parse_uuid(text);
    if (!p.ok) raise_value_error("invalid order id: " + p.error);
    return OrderId{p.value};
}

namespace {

struct Keys {
    PyObject* symbol = interned("symbol");
    PyObject* side = interned("side");
    PyObject* type = interned("type");
    PyObject* quantity = interned("quantity");
    PyObject* tif = interned("tif");
    PyObject* price = interned("price");
    PyObject* client_order_id = interned("client_order_id");
    PyObject* meta = interned("meta");
};
const Keys& keys() {
    static const Keys k;
    return k;
}

std::string text_of(PyObject* o) {
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    return std::string(utf8(o));
}

}  // namespace

Order dict_to_order(PyObject* dict, ExchangeId exchange) {
    const Keys& k = keys();
    const Record r(dict);
    Order o;
    Text symbol = r.text(k.symbol);
    o.symbol = Symbol(std::string(symbol.text));
    Text side = r.text(k.side);
    o.side = parse_side(side.obj.get());
    Text type = r.text(k.type);
    {
        Ref quantity = r.item(k.quantity);
        o.quantity = py_to_decimal(quantity.get());
    }
    Text tif = r.text(k.tif);
    o.time_in_force = parse_tif(tif.obj.get());
    if (Ref price = r.item_or_null(k.price)) o.price = py_to_decimal(price.get());
    if (Ref id = r.item_or_null(k.client_order_id)) {
        o.client_order_id = parse_order_id(text_of(id.get())).uuid;
    } else {
        o.client_order_id = Uuid::now_v7();
    }
    const bool okx = exchange == ExchangeId::Okx;
    std::string lower = lowered(type.obj.get());
    auto needs_price = [&](const char* message) {
        if (!o.price) raise_key_error(message);
    };
    if (lower == "limit") {
        needs_price("limit order requires 'price'");
        o.order_type = OrderType::Limit;
    } else if (lower == "market") {
        if (o.price) raise_value_error("market order must not have 'price'");
        o.order_type = OrderType::Market;
    } else if (!okx && lower == "stop_loss") {
        needs_price("stop_loss order requires 'price'");
        o.order_type = OrderType::StopLoss;
    } else if (!okx && lower == "stop_limit") {
        needs_price("stop_limit order requires 'price'");
        o.order_type = OrderType::StopLimit;
    } else if (okx) {
        raise_value_error("OKX unsupported order type: " + lower + " (supported: market / limit)");
    } else {
        raise_value_error("unsupported order type: " + lower + " (supported: market / limit / stop_loss / stop_limit)");
    }
    if (Ref meta = r.item_or_null(k.meta)) {
        if (!PyDict_Check(meta.get())) raise_not_instance(meta.get(), "dict");
        // Entries straight from the dict's storage, each held while it is read.
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(meta.get(), &pos, &key, &value)) {
            Ref kh = Ref::borrow(key), vh = Ref::borrow(value);
            std::string kt = text_of(kh.get());
            o.meta[std::move(kt)] = text_of(vh.get());
        }
    }
    return o;
}

}  // namespace kelvo_exchange::python
