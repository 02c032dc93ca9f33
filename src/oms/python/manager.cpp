// Python class OrderManager: one native order manager per object.
#include "oms/python/common.hpp"
#include "oms/python/registrations.hpp"
#include "python/bind/module.hpp"

namespace kelvo_oms::python {

using namespace kelvo_bind;

namespace {

// The class cell that register_manager hands to make_box_class.
ClassCell& manager_cell() {
    static ClassCell c;
    return c;
}

// The manager guards itself, so every method needs only shared access to the Python object.
struct PyManager {
    // mutable lets the manager's non-const calls go through the const access that a Read borrow
    // gives.
    mutable OrderManager manager;
};

// All manager calls go through this accessor, so each method holds at least a shared borrow while
// it calls in.
OrderManager& manager_of(const Read<PyManager>& r) { return r->manager; }

static const Signature kNewSig{"OrderManager", {}};
static const Signature kDepositSig{"OrderManager.deposit", {"currency", "amount"}};
static const Signature kWithdrawSig{"OrderManager.withdraw", {"currency", "amount"}};
static const Signature kSubmitSig{"OrderManager.submit", {"order"}};
static const Signature kCancelSig{"OrderManager.cancel", {"order_id"}};
static const Signature kUpdateSig{"OrderManager.update_status", {"order_id", "status"}};
static const Signature kStatusSig{"OrderManager.get_order_status", {"order_id"}};
static const Signature kBatchSig{"OrderManager.batch_submit", {"orders"}};
// The 6 pairs with arg_or reading index 6: the timestamp may be left out and then means the
// current time.
static const Signature kAddFillSig{
    "OrderManager.add_fill", {"order_id", "fill_id", "symbol", "price", "quantity", "fee", "timestamp"}, 6};

// Each OrderManager object starts with an empty manager of its own.
Ref manager_new(PyTypeObject* type, const Args&) { return new_box<PyManager>(type); }

// Order ids leave as their text form, which parse_order_id reads back.
Ref id_out(const OrderId& id) { return str(id.to_string()); }

// Deposits into the manager's own ledger, not into any Portfolio object. A refused change raises
// ValueError, not OmsError.
Ref manager_deposit(PyObject* self, const Args& a) {
    Str currency = arg<Str>(a, 0);
    Decimal amount = decimal_arg(a, 1);
    Read<PyManager> m(self);
    if (auto err = manager_of(m).deposit(std::string(currency.text), amount)) raise_value_error(err->message());
    return none();
}

Ref manager_withdraw(PyObject* self, const Args& a) {
    Str currency = arg<Str>(a, 0);
    Decimal amount = decimal_arg(a, 1);
    Read<PyManager> m(self);
    if (auto err = manager_of(m).withdraw(std::string(currency.text), amount)) raise_value_error(err->message());
    return none();
}

// Copies the whole order out of the Python Order. The shared borrow on that object ends with the
// expression, before the manager is called.
Order copy_order(PyObject* obj) { return *Read<Order>(obj); }

// The manager receives a copy, so the Python Order keeps its own status after the submit. A
// refusal raises OmsError through raise_oms, carrying the error's code text.
Ref manager_submit(PyObject* self, const Args& a) {
    Order order = copy_order(instance_arg(a, 0, order_cell(), "Order"));
    Read<PyManager> m(self);
    auto result = manager_of(m).submit(std::move(order));
    if (auto* err = std::get_if<OmsError>(&result)) raise_oms(*err);
    return id_out(std::get<OrderId>(result));
}

// A text that is not a UUID raises ValueError "invalid order id: ..." before any manager call.
OrderId id_arg(const Args& a, size_t i) { return parse_order_id(arg<Str>(a, i).text); }

Ref manager_cancel(PyObject* self, const Args& a) {
    OrderId id = id_arg(a, 0);
    Read<PyManager> m(self);
    if (auto err = manager_of(m).cancel(id)) raise_oms(*err);
    return none();
}

// The id is parsed and the status converted before the manager borrow. status_from_texts raises
// ValueError when the texts cannot form a native status. The machine's refusal raises OmsError.
Ref manager_update_status(PyObject* self, const Args& a) {
    Str id_text = arg<Str>(a, 0);
    PyObject* status_obj = instance_arg(a, 1, order_status_cell(), "OrderStatus");
    OrderId id = parse_order_id(id_text.text);
    OrderStatus status = status_from_texts(*Read<StatusTexts>(status_obj));
    Read<PyManager> m(self);
    if (auto err = manager_of(m).update_status(id, std::move(status))) raise_oms(*err);
    return none();
}

// Returns a new OrderStatus object built from the returned status, or None when the call returns
// none.
Ref manager_get_order_status(PyObject* self, const Args& a) {
    OrderId id = id_arg(a, 0);
    Read<PyManager> m(self);
    std::optional<OrderStatus> s = manager_of(m).get_order_status(id);
    return s ? status_object(*s) : none();
}

// All items are copied before anything is submitted, so a bad item raises as an error on the
// "orders" argument and submits nothing.
Ref manager_batch_submit(PyObject* self, const Args& a) {
    std::vector<Order> copies;
    try {
        for_each_item(a[0], [&](PyObject* item) { copies.push_back(copy_order(to_instance(item, order_cell(), "Order"))); });
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(0));
    }
    // Submits in list order. With three orders where the second is refused, the first stays
    // submitted, the third is never tried, and OmsError is raised instead of returning a list.
    Read<PyManager> m(self);
    // The list is sized up front; PyList_SET_ITEM takes over the reference that release hands it.
    Ref ids = new_list((Py_ssize_t)copies.size());
    Py_ssize_t i = 0;
    for (Order& order : copies) {
        auto result = manager_of(m).submit(std::move(order));
        if (auto* err = std::get_if<OmsError>(&result)) raise_oms(*err);
        PyList_SET_ITEM(ids.get(), i++, id_out(std::get<OrderId>(result)).release());
    }
    return ids;
}

// Each count is read under its own short borrow.
Ref manager_active_count(PyObject* self) { return u64(manager_of(Read<PyManager>(self)).active_count()); }
Ref manager_history_count(PyObject* self) { return u64(manager_of(Read<PyManager>(self)).history_count()); }

// Active orders are keyed by id text, with their status debug text as the value. The history
// appears only as its count.
Ref manager_snapshot(PyObject* self) {
    OmsSnapshot snap = manager_of(Read<PyManager>(self)).snapshot();
    Ref d = new_dict();
    set_item(d.get(), "version", u64(snap.version));
    Ref active = new_dict();
    for (const auto& [id, order] : snap.active_orders) {
        Ref k = id_out(id);
        Ref v = str(order.status.debug());
        check_status(PyDict_SetItem(active.get(), k.get(), v.get()));
    }
    set_item(d.get(), "active_orders", std::move(active));
    set_item(d.get(), "history_count", u64(snap.order_history.size()));
    return d;
}

// Copies the ledger snapshot into plain dicts. Position values are new Position objects, and as_of
// is the snapshot's own time.
Ref manager_snapshot_balance(PyObject* self) {
    PortfolioSnapshot snap = manager_of(Read<PyManager>(self)).snapshot_balance();
    Ref d = new_dict();
    Ref cash = new_dict();
    for (const auto& [currency, amount] : snap.cash) {
        Ref k = str(currency);
        Ref v = decimal_out(amount);
        check_status(PyDict_SetItem(cash.get(), k.get(), v.get()));
    }
    Ref positions = new_dict();
    for (const Position& p : snap.positions) {
        Ref k = str(p.symbol);
        Ref v = position_object(p);
        check_status(PyDict_SetItem(positions.get(), k.get(), v.get()));
    }
    set_item(d.get(), "cash", std::move(cash));
    set_item(d.get(), "positions", std::move(positions));
    set_item(d.get(), "as_of", time_out(snap.as_of));
    return d;
}

// The list keeps the order of the returned vector.
Ref manager_snapshot_positions(PyObject* self) {
    std::vector<Position> positions = manager_of(Read<PyManager>(self)).snapshot_positions();
    Ref list = new_list((Py_ssize_t)positions.size());
    Py_ssize_t i = 0;
    for (const Position& p : positions) PyList_SET_ITEM(list.get(), i++, position_object(p).release());
    return list;
}

// The texts are copied into the Fill because it owns its strings. The id and timestamp are parsed
// and the decimals converted before the manager borrow.
Ref manager_add_fill(PyObject* self, const Args& a) {
    Str id_text = arg<Str>(a, 0);
    Str fill_id = arg<Str>(a, 1);
    Str symbol = arg<Str>(a, 2);
    std::optional<Str> ts = arg_or<std::optional<Str>>(a, 6, std::nullopt);
    OrderId id = parse_order_id(id_text.text);
    Fill fill;
    fill.price = decimal_arg(a, 3);
    fill.quantity = decimal_arg(a, 4);
    fill.fee = decimal_arg(a, 5);
    // This prefix differs from the one Portfolio.apply_fill uses, so a bad timestamp reads
    // "invalid timestamp: ..." here.
    fill.timestamp = parse_time_or_now(ts, "invalid timestamp: ");
    fill.fill_id = std::string(fill_id.text);
    fill.symbol = std::string(symbol.text);
    Read<PyManager> m(self);
    // Errors from add_fill raise OmsError. A ledger refusal comes back this way too, with the
    // order's earlier status restored, per the method's docstring.
    if (auto err = manager_of(m).add_fill(id, std::move(fill))) raise_oms(*err);
    return none();
}

// The two counts are separate manager calls, so they can come from different moments if other
// threads change the manager in between.
Ref manager_repr(PyObject* self) {
    Read<PyManager> m(self);
    size_t active = manager_of(m).active_count();
    size_t history = manager_of(m).history_count();
    return str("OrderManager(active=" + std::to_string(active) + ", history=" + std::to_string(history) + ")");
}

}  // namespace

// The table is static because the created type keeps pointers into it.
void register_manager(PyObject* m) {
    static PyMethodDef methods[] = {
        method<kDepositSig, &manager_deposit>("deposit",
                                              "向管理器自身的账本存入金额。"),
        method<kWithdrawSig, &manager_withdraw>(
            "withdraw", "从管理器账本取出金额;余额不足时抛出 ValueError。"),
        method<kSubmitSig, &manager_submit>("submit",
                                            "提交订单的副本,返回订单 ID;幂等键重复时抛出 OmsError。"),
        method<kCancelSig, &manager_cancel>("cancel", "撤销已确认或部分成交的订单。"),
        method<kUpdateSig, &manager_update_status>(
            "update_status", "按状态机将订单移到给定状态。"),
        method<kStatusSig, &manager_get_order_status>(
            "get_order_status",
            "活动订单的状态;订单不在活动表中时返回 None。"),
        method<kBatchSig, &manager_batch_submit>(
            "batch_submit",
            "依次提交一组订单,返回 ID 列表;遇到第一个被拒绝的提交即停止并抛出 OmsError。"),
        method0<&manager_active_count>("active_count", "活动订单数。"),
        method0<&manager_history_count>("history_count", "历史记录数(成功提交次数)。"),
        method0<&manager_snapshot>("snapshot",
                                   "返回 {\"version\", \"active_orders\", \"history_count\"} 字典。"),
        method0<&manager_snapshot_balance>(
            "snapshot_balance", "返回账本的 {\"cash\", \"positions\", \"as_of\"} 字典。"),
        method0<&manager_snapshot_positions>("snapshot_positions",
                                             "返回账本全部持仓的 Position 列表。"),
        method<kAddFillSig, &manager_add_fill>(
            "add_fill",
                        "记入订单的一笔成交:更新订单状态并记入账本;账本拒绝时恢复原状态并抛出 OmsError。"),
        {nullptr, nullptr, 0, nullptr},
    };
    // The class has no properties; every read is a method call.
    static ClassSpec spec{
        .name = "OrderManager",
        .doc = "订单管理器:按幂等键只接受一次提交,维护活动订单、提交历史与成交,"
               "并把每笔成交记入自己的精确十进制账本。",
        .methods = methods,
        .tp_new = &constructor<kNewSig, &manager_new>,
        .repr = &unary<&manager_repr>,
    };
    // The boxed native value is a PyManager, which holds the manager.
    add_class(m, make_box_class<PyManager>(manager_cell(), spec));
}

}  // namespace kelvo_oms::python
