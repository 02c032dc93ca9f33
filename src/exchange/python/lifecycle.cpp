// Python class `OrderLifecycleManager`: Python's own book of exchange orders over the native tracker. Orders and
// status changes come as dicts, checked completely before the tracker is touched; no transition is refused while an
// order is active, a re-registered id replaces its active entry silently, and the history only grows.
#include "exchange/lifecycle.hpp"
#include "exchange/python/common.hpp"

#include "python/bind/method.hpp"
#include "python/bind/module.hpp"
#include "python/bind/record.hpp"

namespace kelvo_exchange::python {

using namespace kelvo_bind;

namespace {

// Passed to make_box_class at registration together with the spec; the class built for the manager
// box is reached through it.
ClassCell g_cell;

// The dict keys read by order_of and status_of. They are built once, by the function-local static
// in keys() on its first call, so interning happens while the interpreter is running.
struct Keys {
    PyObject* symbol = interned("symbol");
    PyObject* side = interned("side");
    PyObject* type = interned("type");
    PyObject* quantity = interned("quantity");
    PyObject* tif = interned("tif");
    PyObject* exchange = interned("exchange");
    PyObject* price = interned("price");
    PyObject* client_order_id = interned("client_order_id");
    PyObject* status = interned("status");
    PyObject* filled_qty = interned("filled_qty");
    PyObject* avg_price = interned("avg_price");
    PyObject* reason = interned("reason");
};
const Keys& keys() {
    static const Keys k;
    return k;
}

// A required entry read through Record::item and parsed by py_to_decimal. An exact str is parsed
// as it stands; anything else is first turned into text through its __str__.
Decimal decimal_field(const Record& r, PyObject* key) {
    Ref v = r.item(key);
    return py_to_decimal(v.get());
}

// Every field is read and checked before the order is returned, so the tracker never sees a
// half-read order. Unlike read_order, 'exchange' is required here ('binance' or 'okx', in any
// case), but it is only validated and never stored in the order. Only market and limit types are
// accepted.
Order order_of(PyObject* dict) {
    const Keys& k = keys();
    const Record r(dict);
    Order o;
    Text symbol = r.text(k.symbol);
    o.symbol = Symbol(std::string(symbol.text));
    Text side = r.text(k.side);
    o.side = parse_side(side.obj.get());
    // The 'type' text is read here but judged last, after price and id, so a bad type is reported
    // only when every earlier field has parsed.
    Text type = r.text(k.type);
    o.quantity = decimal_field(r, k.quantity);
    Text tif = r.text(k.tif);
    o.time_in_force = parse_tif(tif.obj.get());
    Text exchange = r.text(k.exchange);
    std::string ex = lowered(exchange.obj.get());
    if (ex != "binance" && ex != "okx")
        raise_value_error("invalid exchange id: " + ex + " (expected 'binance' or 'okx')");
    if (Ref price = r.item_or_null(k.price)) o.price = py_to_decimal(price.get());
    // A given id must be a str holding a UUID; when the key is absent, a fresh time-ordered v7
    // UUID is made instead.
    if (Ref id = r.item_or_null(k.client_order_id)) {
        if (!PyUnicode_Check(id.get())) raise_not_instance(id.get(), "str");
        o.client_order_id = parse_order_id(utf8(id.get())).uuid;
    } else {
        o.client_order_id = Uuid::now_v7();
    }
    // For example, "LIMIT" lowers to "limit": with 'price' it becomes OrderType::Limit, and
    // without it a KeyError is raised. "Market" together with a price raises ValueError.
    std::string t = lowered(type.obj.get());
    if (t == "limit") {
        if (!o.price) raise_key_error("limit order requires 'price'");
        o.order_type = OrderType::Limit;
    } else if (t == "market") {
        if (o.price) raise_value_error("market order must not have 'price'");
        o.order_type = OrderType::Market;
    } else {
        raise_value_error("lifecycle unsupported order type: " + t + " (supported: market / limit)");
    }
    return o;
}

// The lowered 'status' picks the variant, and only that variant's extra keys are read. filled and
// partially_filled need filled_qty and avg_price, cancelled needs filled_qty only, and rejected
// needs the 'reason' text. For example, {"status": "Filled", "filled_qty": "2", "avg_price": "10"}
// gives OrderStatus::filled(2, 10).
OrderStatus status_of(PyObject* dict) {
    const Keys& k = keys();
    const Record r(dict);
    Text text = r.text(k.status);
    std::string s = lowered(text.obj.get());
    if (s == "pending") return OrderStatus::pending();
    if (s == "sent") return OrderStatus::sent();
    if (s == "acknowledged") return OrderStatus::acknowledged();
    if (s == "partially_filled" || s == "filled") {
        Decimal qty = decimal_field(r, k.filled_qty);
        Decimal avg = decimal_field(r, k.avg_price);
        return s == "filled" ? OrderStatus::filled(qty, avg) : OrderStatus::partially_filled(qty, avg);
    }
    if (s == "cancelled") return OrderStatus::cancelled(decimal_field(r, k.filled_qty));
    if (s == "rejected") return OrderStatus::rejected(std::string(r.text(k.reason).text));
    raise_value_error("unknown order status: " + s +
                      " (supported: pending / sent / acknowledged / partially_filled / filled / cancelled / rejected)");
}

const Signature kNew{"OrderLifecycleManager", {}};
// kNew lists no arguments, so the constructor accepts none, and each manager starts as a
// default-constructed OrderLifecycleManager.
Ref manager_new(PyTypeObject* type, const Args&) { return new_box<OrderLifecycleManager>(type); }

const Signature kRegister{"OrderLifecycleManager.register_order", {"order_dict"}};
// The whole dict is converted before the manager is touched. The const_cast is needed because the
// binding hands over a const reference, and the returned id comes back as its text.
Ref register_order(PyObject*, const OrderLifecycleManager& m, Dict d) {
    Order o = order_of(d.obj);
    OrderId id = const_cast<OrderLifecycleManager&>(m).register_order(std::move(o));  // its own locks
    return str(id.to_string());
}

const Signature kUpdate{"OrderLifecycleManager.update_status", {"order_id", "status_dict"}};
// The id is parsed before the status dict, so a malformed id raises ValueError even when the dict
// is also bad. A failed Status goes through to_py_err and reaches Python as ExchangeError.
Ref update_status(PyObject*, const OrderLifecycleManager& m, Str order_id, Dict d) {
    OrderId id = parse_order_id(order_id.text);
    OrderStatus status = status_of(d.obj);
    Status done = const_cast<OrderLifecycleManager&>(m).update_status(id, std::move(status));
    if (!done) to_py_err(done.error()).raise();
    return none();
}

Ref active_count(PyObject* self) { return u64(Read<OrderLifecycleManager>(self)->active_count()); }
Ref history_count(PyObject* self) { return u64(Read<OrderLifecycleManager>(self)->history_count()); }

// Both counts are read under one Read guard, so the repr shows a single moment.
Ref manager_repr(PyObject* self) {
    Read<OrderLifecycleManager> m(self);
    size_t active = m->active_count();
    size_t history = m->history_count();
    return str("OrderLifecycleManager(active=" + std::to_string(active) + ", history=" + std::to_string(history) +
               ")");
}

PyMethodDef g_methods[] = {
    bound<kRegister, register_order>(
        "register_order",
        "登记订单:接受 dict(symbol、side、type(\"market\"/\"limit\")、quantity、tif、exchange(\"binance\"/\"okx\")、\n"
        "price(limit 必填,market 不可填)、可选 client_order_id),以 pending 状态登记,返回 UUID 字符串。\n"
        "同一 id 再次登记会静默替换活动条目。"),
    bound<kUpdate, update_status>(
        "update_status",
        "更新订单状态:status_dict 含 status(pending / sent / acknowledged / partially_filled / filled / cancelled /\n"
        "rejected)及其所需字段(filled_qty、avg_price、reason)。不检查状态转换;filled、cancelled、rejected\n"
        "把订单移入历史。未知 id 抛出 ExchangeError OrderNotFound。"),
    method0<&active_count>("active_count", "活动订单数。"),
    method0<&history_count>("history_count", "历史记录数(只增不减)。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The spec is a function-local static, built on the first registration and kept for the class's
// lifetime.
void register_lifecycle(PyObject* m) {
    static ClassSpec spec{
        .name = "OrderLifecycleManager",
        .doc = "订单生命周期跟踪器:Python 自己的订单簿。不连接交易所,也不由适配器自动更新;\n"
               "不检查状态转换,历史记录只增不减。",
        .methods = g_methods,
        .tp_new = &constructor<kNew, &manager_new>,
        .repr = &unary<&manager_repr>,
    };
    add_class(m, make_box_class<OrderLifecycleManager>(g_cell, spec));
}

}  // namespace kelvo_exchange::python
