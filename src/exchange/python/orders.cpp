// The value converters shared by the adapter classes and the tracker, and the order dict of `place_order`.
#include "exchange/python/common.hpp"

#include "python/bind/record.hpp"

#include <initializer_list>
#include <map>

namespace kelvo_exchange::python {

using namespace kelvo_bind;

// Every reader below reports a refusal by setting the Python error and returning false (no C++ exception): an order
// dict refused by its checks is the common failure of place_order, and unwinding a C++ exception costs more than
// the whole conversion.
namespace {

// Always returns false, so a caller can write `return set_error(...)` to report and stop in one
// step.
bool set_error(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    return false;
}

// The message becomes the KeyError's single argument. If the str cannot be created, that failure's
// own error stays set instead, and false is still returned.
bool set_key_error(const std::string& message) {
    PyObject* msg = PyUnicode_FromStringAndSize(message.data(), (Py_ssize_t)message.size());
    if (msg) {
        PyErr_SetObject(PyExc_KeyError, msg);
        kelvo_bind::release(msg);
    }
    return false;
}

// The TypeError message comes from not_instance_reason, the same wording the binding layer uses
// elsewhere.
bool set_not_instance(PyObject* obj, std::string_view expected) {
    return set_error(PyExc_TypeError, not_instance_reason(obj, expected));
}

// The UTF-8 text of a str (false with the interpreter's error for text that has none, such as lone surrogates).
bool text_view(PyObject* s, std::string_view& out) {
    // The view points into the str's cached UTF-8 buffer, so it is valid only while `s` is alive.
    // Callers therefore keep the object held while they use the view.
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (!p) return false;
    out = {p, (size_t)n};
    return true;
}

// The str lower-cased with the full Unicode mapping (ASCII folded in place; other text through str.lower itself).
bool lower_text(PyObject* s, std::string& out) {
    // ASCII fast path: the one-byte data is copied and only A–Z are folded, so "GTC" becomes "gtc"
    // without calling into Python.
    if (PyUnicode_IS_ASCII(s)) {
        const char* p = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(s));
        out.assign(p, (size_t)PyUnicode_GET_LENGTH(s));
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return true;
    }
    // Text that is not ASCII goes through str.lower called on the str type, which gives Python's
    // full Unicode lowering. The result is released once its UTF-8 has been copied out.
    PyObject* low =
        watched([s] { return PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", s); });
    if (!low) return false;
    std::string_view t;
    bool ok = text_view(low, t);
    if (ok) out.assign(t);
    kelvo_bind::release(low);
    return ok;
}

// The index of the keyword that the lower-cased text equals, -1 for none, -2 with an error set.
int keyword(PyObject* s, std::initializer_list<std::string_view> words) {
    // For example, keyword("IoC", {"gtc", "ioc", "fok"}) lowers the text to "ioc" and returns 1,
    // while "day" returns -1.
    std::string low;
    if (!lower_text(s, low)) return -2;
    int i = 0;
    for (std::string_view w : words) {
        if (low == w) return i;
        ++i;
    }
    return -1;
}

// The refusal echoes the caller's original text, not the lowered one: "HOLD" gives "invalid
// parse_side: HOLD".
bool refuse_keyword(const char* prefix, PyObject* text) {
    std::string_view t;
    if (!text_view(text, t)) return false;
    return set_error(PyExc_ValueError, std::string(prefix) + std::string(t));
}

// On any failure `out` keeps whatever value the caller gave it.
bool side_of(PyObject* text, Side& out) {
    int k = keyword(text, {"buy", "sell"});
    if (k == -2) return false;
    if (k < 0) return refuse_keyword("invalid parse_side: ", text);
    out = k == 0 ? Side::Buy : Side::Sell;
    return true;
}

bool tif_of(PyObject* text, TimeInForce& out) {
    int k = keyword(text, {"gtc", "ioc", "fok"});
    if (k == -2) return false;
    if (k < 0) return refuse_keyword("invalid parse_tif: ", text);
    out = k == 0 ? TimeInForce::Gtc : k == 1 ? TimeInForce::Ioc : TimeInForce::Fok;
    return true;
}

// An exact str is parsed as it stands. A str subclass or any other object is converted through its
// __str__, and the result must be a str. A Python float 0.1 therefore arrives as the text "0.1",
// not as its binary expansion.
bool decimal_of(PyObject* obj, Decimal& out) {
    PyObject* text;
    if (PyUnicode_CheckExact(obj)) {
        // A new reference is taken here too, so both branches end with the single release below.
        text = Py_NewRef(obj);
    } else {
        static PyObject* const kStr = interned("__str__");
        text = watched([obj] { return PyObject_CallMethodNoArgs(obj, kStr); });
        if (!text) return false;
        if (!PyUnicode_Check(text)) {
            set_not_instance(text, "str");
            kelvo_bind::release(text);
            return false;
        }
    }
    std::string_view t;
    bool ok = text_view(text, t);
    if (ok) {
        kelvo_core::DecimalParse p = kelvo_core::parse_decimal(t);
        if (p) out = *p.value;
        else ok = set_error(PyExc_ValueError, std::string("invalid decimal: ") + p.error);
    }
    kelvo_bind::release(text);
    return ok;
}

bool order_id_of(std::string_view text, Uuid& out) {
    kelvo_core::UuidParse p = kelvo_core::parse_uuid(text);
    if (!p.ok) return set_error(PyExc_ValueError, "invalid order id: " + p.error);
    out = p.value;
    return true;
}

// There is no 'exchange' key here: the adapter calling dict_to_order supplies the exchange.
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

// The entry under `key` straight from the dict's storage, held (an empty Ref when absent; false on a lookup error).
bool entry(PyObject* dict, PyObject* key, Ref& out) {
    PyObject* v = PyDict_GetItemWithError(dict, key);
    if (!v && PyErr_Occurred()) return false;
    out = Ref::borrow(v);
    return true;
}

// An absent key gives KeyError "missing 'name'", for example "missing 'symbol'".
bool required(PyObject* dict, PyObject* key, const char* name, Ref& out) {
    if (!entry(dict, key, out)) return false;
    if (!out) return set_key_error(std::string("missing '") + name + "'");
    return true;
}

// A required str entry; ValueError "field '{}' has wrong type or value" for anything else.
bool required_text(PyObject* dict, PyObject* key, const char* name, Ref& out) {
    // A present value that is not a str gives ValueError, not TypeError.
    if (!required(dict, key, name, out)) return false;
    if (!PyUnicode_Check(out.get())) return set_error(PyExc_ValueError, std::string("field '") + name +
                                                                           "' has wrong type or value");
    return true;
}

// Keys and values must both be str. Entries already in `out` under the same key are overwritten.
bool meta_of(PyObject* meta, std::map<std::string, std::string>& out) {
    if (!PyDict_Check(meta)) return set_not_instance(meta, "dict");
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(meta, &pos, &key, &value)) {
        Ref kh = Ref::borrow(key), vh = Ref::borrow(value);  // held while read
        if (!PyUnicode_Check(key)) return set_not_instance(key, "str");
        if (!PyUnicode_Check(value)) return set_not_instance(value, "str");
        std::string_view k, v;
        if (!text_view(key, k) || !text_view(value, v)) return false;
        out[std::string(k)] = std::string(v);
    }
    return true;
}

}  // namespace

// These wrappers turn a false-with-error result into a PyErrorSet throw, for callers such as the
// lifecycle tracker that unwind through C++ exceptions. The default values are never returned on
// failure.
Side parse_side(PyObject* text) {
    Side s = Side::Buy;
    if (!side_of(text, s)) throw PyErrorSet{};
    return s;
}

TimeInForce parse_tif(PyObject* text) {
    TimeInForce t = TimeInForce::Gtc;
    if (!tif_of(text, t)) throw PyErrorSet{};
    return t;
}

Decimal py_to_decimal(PyObject* obj) {
    Decimal d;
    if (!decimal_of(obj, d)) throw PyErrorSet{};
    return d;
}

OrderId parse_order_id(std::string_view text) {
    OrderId id;
    if (!order_id_of(text, id.uuid)) throw PyErrorSet{};
    return id;
}

// The order of the reads decides which error is reported first: symbol, side, type presence,
// quantity, tif, price, client id, the type's value, then meta. A dict missing both 'side' and
// 'quantity' reports "missing 'side'". On false, `o` may hold some fields already filled.
bool read_order(PyObject* dict, ExchangeId exchange, Order& o) {
    const Keys& k = keys();
    Ref symbol, side, type, quantity, tif, price, id, meta;
    std::string_view text;
    if (!required_text(dict, k.symbol, "symbol", symbol) || !text_view(symbol.get(), text)) return false;
    o.symbol = Symbol(std::string(text));
    if (!required_text(dict, k.side, "side", side) || !side_of(side.get(), o.side)) return false;
    if (!required_text(dict, k.type, "type", type)) return false;
    if (!required(dict, k.quantity, "quantity", quantity) || !decimal_of(quantity.get(), o.quantity)) return false;
    if (!required_text(dict, k.tif, "tif", tif) || !tif_of(tif.get(), o.time_in_force)) return false;
    if (!entry(dict, k.price, price)) return false;
    if (price) {
        Decimal p;
        if (!decimal_of(price.get(), p)) return false;
        o.price = p;
    }
    if (!entry(dict, k.client_order_id, id)) return false;
    if (id) {
        if (!PyUnicode_Check(id.get())) return set_not_instance(id.get(), "str");
        if (!text_view(id.get(), text) || !order_id_of(text, o.client_order_id)) return false;
    } else {
        o.client_order_id = Uuid::now_v7();
    }
    std::string lower;
    if (!lower_text(type.get(), lower)) return false;
    // Only non-OKX exchanges accept stop_loss and stop_limit, and both need a price. "Stop_Loss"
    // with a price becomes OrderType::StopLoss for Binance but raises "OKX unsupported order type:
    // stop_loss ..." for OKX.
    const bool okx = exchange == ExchangeId::Okx;
    if (lower == "limit") {
        if (!o.price) return set_key_error("limit order requires 'price'");
        o.order_type = OrderType::Limit;
    } else if (lower == "market") {
        if (o.price) return set_error(PyExc_ValueError, "market order must not have 'price'");
        o.order_type = OrderType::Market;
    } else if (!okx && lower == "stop_loss") {
        if (!o.price) return set_key_error("stop_loss order requires 'price'");
        o.order_type = OrderType::StopLoss;
    } else if (!okx && lower == "stop_limit") {
        if (!o.price) return set_key_error("stop_limit order requires 'price'");
        o.order_type = OrderType::StopLimit;
    } else if (okx) {
        return set_error(PyExc_ValueError, "OKX unsupported order type: " + lower + " (supported: market / limit)");
    } else {
        return set_error(PyExc_ValueError,
                         "unsupported order type: " + lower + " (supported: market / limit / stop_loss / stop_limit)");
    }
    // meta is read only after the type has been accepted, so a bad type is reported before a bad
    // meta.
    if (!entry(dict, k.meta, meta)) return false;
    if (meta && !meta_of(meta.get(), o.meta)) return false;
    return true;
}

Order dict_to_order(PyObject* dict, ExchangeId exchange) {
    Order o;
    if (!read_order(dict, exchange, o)) throw PyErrorSet{};
    return o;
}

}  // namespace kelvo_exchange::python
