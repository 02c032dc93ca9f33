// Python classes Position (a read-only copy of one ledger position) and Portfolio (a stand-alone decimal ledger).
#include "oms/python/common.hpp"
#include "oms/python/registrations.hpp"
#include "python/bind/module.hpp"


namespace kelvo_oms::python {

using namespace kelvo_bind;

// One cell serves two users: register_ledger hands it to make_box_class, and position_object
// builds Position objects from it, both for Portfolio.positions and for the manager's snapshots.
ClassCell& position_cell() {
    static ClassCell c;
    return c;
}

// Per the declaration, the new object holds a copy, so later fills on the ledger do not change a
// Position already handed to Python.
Ref position_object(const Position& p) { return new_box<Position>(position_cell(), p); }

namespace {

ClassCell& portfolio_cell() {
    static ClassCell c;
    return c;
}

// The ledger: changed under the object's exclusive borrow, read under a shared one. No call holds a borrow while
// Python code can run (arguments are converted before it is taken).
struct PyLedger {
    // Every method reaches the native ledger through this field, under a Read or Write borrow of
    // the Python object.
    Portfolio ledger;
};

// ---- Position ----


Ref position_to_dict(PyObject* self) {
    // The shared borrow lasts for the whole function, so all five fields come from the same state.
    // The keys match the property names.
    Read<Position> p(self);
    Ref d = new_dict();
    set_item(d.get(), "symbol", str(p->symbol));
    set_item(d.get(), "quantity", decimal_out(p->quantity));
    set_item(d.get(), "avg_price", decimal_out(p->avg_price));
    set_item(d.get(), "realized_pnl", decimal_out(p->realized_pnl));
    set_item(d.get(), "updated_at", time_out(p->updated_at));
    return d;
}

// Leaves out updated_at and prints the decimals in their plain text form.
Ref position_repr(PyObject* self) {
    Read<Position> p(self);
    return str("Position(symbol=" + p->symbol + ", quantity=" + p->quantity.to_string() +
               ", avg_price=" + p->avg_price.to_string() + ", realized_pnl=" + p->realized_pnl.to_string() + ")");
}

// ---- Portfolio ----

static const Signature kNewSig{"Portfolio", {}};
// currency is read as a str; amount goes through the decimal bridge, so any object whose str
// parses as a decimal is accepted.
static const Signature kDepositSig{"Portfolio.deposit", {"currency", "amount"}};
static const Signature kWithdrawSig{"Portfolio.withdraw", {"currency", "amount"}};
// The 5 pairs with arg_or reading index 5: the timestamp may be left out and then means the
// current time.
static const Signature kApplyFillSig{"Portfolio.apply_fill",
                                     {"fill_id", "symbol", "price", "quantity", "fee", "timestamp"}, 5};

// Starts with an empty ledger: no cash entries and no positions.
Ref portfolio_new(PyTypeObject* type, const Args&) { return new_box<PyLedger>(type); }

// The currency is copied into a std::string because the ledger keys its map by one. A refused
// deposit, which happens only on overflow, raises ValueError with the ledger's message.
Ref portfolio_deposit(PyObject* self, const Args& a) {
    Str currency = arg<Str>(a, 0);
    Decimal amount = decimal_arg(a, 1);
    std::optional<PortfolioError> err = Write<PyLedger>(self)->ledger.deposit(std::string(currency.text), amount);
    if (err) raise_value_error(err->message());
    return none();
}

// Withdrawing 80 when the balance is 50 raises ValueError "insufficient cash: need 80 <currency>,
// have 50", and the balance stays 50.
Ref portfolio_withdraw(PyObject* self, const Args& a) {
    Str currency = arg<Str>(a, 0);
    Decimal amount = decimal_arg(a, 1);
    std::optional<PortfolioError> err = Write<PyLedger>(self)->ledger.withdraw(std::string(currency.text), amount);
    if (err) raise_value_error(err->message());
    return none();
}

// Every argument is converted before the exclusive borrow is taken, so a bad decimal or timestamp
// raises before the ledger is touched. A quantity of "-2" books a sell of 2.
Ref portfolio_apply_fill(PyObject* self, const Args& a) {
    Str fill_id = arg<Str>(a, 0);
    Str symbol = arg<Str>(a, 1);
    std::optional<Str> ts = arg_or<std::optional<Str>>(a, 5, std::nullopt);
    const Decimal price = decimal_arg(a, 2);
    const Decimal quantity = decimal_arg(a, 3);
    const Decimal fee = decimal_arg(a, 4);
    // A None timestamp gives the current time. Bad text raises ValueError starting with this
    // prefix, followed by the parser's fault.
    const UtcTime when = parse_time_or_now(ts, "invalid RFC3339 timestamp: ");
    // The texts are borrowed: the argument objects outlive the call. (Copied only now: a copy right after the
    // conversions wrote them would wait for those writes.)
    const FillView fill{fill_id.text, symbol.text, price, quantity, fee, when};
    // A refused fill raises ValueError, not OmsError, and leaves cash and positions as they were.
    std::optional<PortfolioError> err = Write<PyLedger>(self)->ledger.apply_fill(fill);
    if (err) raise_value_error(err->message());
    return none();
}

// Runs `f` on the ledger under a shared borrow.
template <class F>
auto with_ledger(PyObject* self, F&& f) {
    // The borrow lives only while f runs; what f returns is a new Python object that no longer
    // refers to the ledger.
    Read<PyLedger> p(self);
    return f(p->ledger);
}

// Builds a fresh dict in the map's unspecified order. A failed insert raises through check_status.
Ref cash_dict(const TextMap<Decimal>& cash) {
    Ref d = new_dict();
    for (const auto& [currency, amount] : cash) {
        Ref k = str(currency);
        Ref v = decimal_out(amount);
        check_status(PyDict_SetItem(d.get(), k.get(), v.get()));
    }
    return d;
}

// Builds a new dict on every access, so changing it does not change the ledger.
Ref portfolio_cash(PyObject* self) {
    return with_ledger(self, [](const Portfolio& l) { return cash_dict(l.cash()); });
}

// Each value is a separate Position copy made while the shared borrow is held.
Ref portfolio_positions(PyObject* self) {
    return with_ledger(self, [](const Portfolio& l) {
        Ref d = new_dict();
        for (const auto& [symbol, pos] : l.positions()) {
            Ref k = str(symbol);
            Ref v = position_object(pos);
            check_status(PyDict_SetItem(d.get(), k.get(), v.get()));
        }
        return d;
    });
}

Ref portfolio_position_count(PyObject* self) {
    return with_ledger(self, [](const Portfolio& l) { return u64(l.positions().size()); });
}

// A currency withdrawn down to zero keeps its entry, so after deposit then a full withdraw
// is_empty still returns False.
Ref portfolio_is_empty(PyObject* self) {
    return with_ledger(self, [](const Portfolio& l) { return boolean(l.cash().empty() && l.positions().empty()); });
}

// Each part takes its own shared borrow, one after another, instead of a single borrow for the
// whole dict.
Ref portfolio_to_dict(PyObject* self) {
    Ref d = new_dict();
    set_item(d.get(), "cash", portfolio_cash(self));
    set_item(d.get(), "positions", portfolio_positions(self));
    set_item(d.get(), "position_count", portfolio_position_count(self));
    return d;
}

Ref portfolio_repr(PyObject* self) {
    return with_ledger(self, [](const Portfolio& l) {
        return str("Portfolio(currencies=" + std::to_string(l.cash().size()) +
                   ", positions=" + std::to_string(l.positions().size()) + ")");
    });
}

}  // namespace

// The tables are static because the created types keep pointers into them for the life of the
// module.
void register_ledger(PyObject* m) {
    // The all-null entry ends the table.
    static PyGetSetDef position_getset[] = {
        member<&Position::symbol>("symbol", "标的"),
        member<&Position::quantity>("quantity", "带符号持仓数量(十进制文本,空头为负)"),
        member<&Position::avg_price>("avg_price", "持仓均价(十进制文本)"),
        member<&Position::realized_pnl>("realized_pnl", "已实现盈亏(十进制文本)"),
        member<&Position::updated_at>("updated_at", "最后更新时间(RFC 3339,UTC)"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef position_methods[] = {
        method0<&position_to_dict>("to_dict", "以文本字典返回持仓的五个字段。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec position_spec{
        .name = "Position",
        .doc = "持仓的只读副本:标的、带符号数量、均价、已实现盈亏与更新时间;之后的账本变化不会影响它。",
        .methods = position_methods,
        .getset = position_getset,
        .repr = &unary<&position_repr>,
    };
    // Position is registered before Portfolio.
    add_class(m, make_box_class<Position>(position_cell(), position_spec));

    // Both properties are computed on read and have no setters.
    static PyGetSetDef portfolio_getset[] = {
        property<&portfolio_cash>("cash", "币种到现金余额(十进制文本)的字典"),
        property<&portfolio_positions>("positions", "标的到 Position 对象的字典"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef portfolio_methods[] = {
        method<kDepositSig, &portfolio_deposit>("deposit",
                                                "向指定币种存入金额。"),
        method<kWithdrawSig, &portfolio_withdraw>(
            "withdraw", "从指定币种取出金额;余额不足时抛出 ValueError。"),
        method<kApplyFillSig, &portfolio_apply_fill>(
            "apply_fill",
                        "记入一笔成交:quantity 为正表示买入、为负表示卖出,现金以 USDT 结算;被拒绝时抛出 ValueError。"),
        method0<&portfolio_position_count>("position_count", "持仓数量。"),
        method0<&portfolio_is_empty>("is_empty", "没有任何现金条目和持仓时返回 True。"),
        method0<&portfolio_to_dict>("to_dict",
                                    "返回 {\"cash\", \"positions\", \"position_count\"} 字典。"),
        {nullptr, nullptr, 0, nullptr},
    };
    // Portfolio has its own ledger; it shares nothing with the manager's ledger.
    static ClassSpec portfolio_spec{
        .name = "Portfolio",
        .doc = "独立的精确十进制账本:多币种现金与每个标的一个持仓,成交以 USDT 结算。"
               "与任何 OrderManager 都不共享数据。",
        .methods = portfolio_methods,
        .getset = portfolio_getset,
        .tp_new = &constructor<kNewSig, &portfolio_new>,
        .repr = &unary<&portfolio_repr>,
    };
    // The boxed native value is a PyLedger, which holds the ledger.
    add_class(m, make_box_class<PyLedger>(portfolio_cell(), portfolio_spec));
}

}  // namespace kelvo_oms::python
