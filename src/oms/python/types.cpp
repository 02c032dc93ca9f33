// Python classes Side, OrderType, OrderStatus and Order of the oms submodule.
#include "python/bind/record.hpp"
#include "core/text/float_text.hpp"
#include "oms/python/common.hpp"
#include "oms/python/registrations.hpp"
#include "python/bind/module.hpp"
#include "python/bind/callback.hpp"

namespace kelvo_oms::python {

using namespace kelvo_bind;

// Each accessor returns one process-wide cell, filled by make_box_class at registration and read
// afterwards by is_instance checks and new_box, so those calls work only after register_types.
ClassCell& side_cell() {
    static ClassCell c;
    return c;
}
ClassCell& order_type_cell() {
    static ClassCell c;
    return c;
}
ClassCell& order_status_cell() {
    static ClassCell c;
    return c;
}
ClassCell& order_cell() {
    static ClassCell c;
    return c;
}

namespace {

// ---- Enumeration classes: one object per member, equality with members and machine integers, no ordering and
// no hash. ----

template <class E>
struct EnumInfo;
// kCount bounds both the member array and the registration loop, so the enum values must be
// exactly 0 through kCount - 1.
template <>
struct EnumInfo<Side> {
    static constexpr int kCount = 2;
    static constexpr const char* kClass = "Side";
    static ClassCell& cell() { return side_cell(); }
};
template <>
struct EnumInfo<OrderType> {
    static constexpr int kCount = 4;
    static constexpr const char* kClass = "OrderType";
    static ClassCell& cell() { return order_type_cell(); }
};

// The member objects live for the whole process (never released, like the classes themselves).
template <class E>
PyObject*& member_slot(E e) {
    // One zero-initialised array per enum type. The value is used as an index with no range check,
    // so an out-of-range value reads past the array.
    static PyObject* members[EnumInfo<E>::kCount] = {};
    return members[(int)e];
}

template <class E>
E member_value(PyObject* self) {
    return Box<E>::of(self)->value();
}

template <class E>
PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
    // Ordering operators get NotImplemented, so Python raises TypeError for them.
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    long long code = (long long)member_value<E>(self);
    long long y;
    // A member of the same class compares by its stored value. Anything else goes through
    // __index__, so an int, or an object with __index__, compares by number: the member holding 1
    // equals 1.
    if (is_instance(other, EnumInfo<E>::cell())) {
        y = (long long)member_value<E>(other);
    } else {
        // A failed conversion, as for a str or a float, is cleared into NotImplemented. Python
        // then falls back to identity, so == gives False and != gives True.
        PyObject* index = watched([other] { return PyNumber_Index(other); });
        if (!index) {
            if (kelvo_bind::error_is_interruption()) return nullptr;  // a raw slot: reported, not thrown
            kelvo_bind::drop_error();
            Py_RETURN_NOTIMPLEMENTED;
        }
        int overflow = 0;
        y = PyLong_AsLongLongAndOverflow(index, &overflow);
        kelvo_bind::release(index);
        // An integer beyond long long cannot equal a member, and it takes the same NotImplemented
        // route.
        if (overflow != 0 || (y == -1 && PyErr_Occurred())) {
            kelvo_bind::drop_error();
            Py_RETURN_NOTIMPLEMENTED;
        }
    }
    bool eq = code == y;
    // For Py_NE the result is inverted: equal values give (false == true), which is False.
    return Py_NewRef((op == Py_EQ) == eq ? Py_True : Py_False);
}

template <class E>
PyObject* enum_int(PyObject* self) {
    // Serves as nb_int, so int() of a member returns its integer value.
    return PyLong_FromLong((long)member_value<E>(self));
}

template <class E>
Ref enum_str(PyObject* self) {
    return str(debug_text(member_value<E>(self)));
}

template <class E>
Ref enum_repr(PyObject* self) {
    // The repr prefixes the class name to the str text, giving the form "Side.<name>".
    return str(std::string(EnumInfo<E>::kClass) + "." + debug_text(member_value<E>(self)));
}

template <class E>
void register_enum(PyObject* m, const char* doc) {
    // Static per instantiation because the type refers to the spec. With hashing disabled, members
    // cannot be set items or dict keys.
    static ClassSpec spec{
        .name = EnumInfo<E>::kClass,
        .doc = doc,
        .repr = &unary<&enum_repr<E>>,
        .str = &unary<&enum_str<E>>,
        .richcompare = &enum_richcompare<E>,
        .hash = &PyObject_HashNotImplemented,
        .extra_slots = {{Py_nb_int, reinterpret_cast<void*>(&enum_int<E>)}},
    };
    PyTypeObject* type = make_box_class<E>(EnumInfo<E>::cell(), spec);
    for (int i = 0; i < EnumInfo<E>::kCount; ++i) {
        E e = (E)i;
        PyObject*& slot = member_slot(e);
        // Member objects are made once. A second registration reuses them, so side_object and
        // order_type_object keep returning the same objects, each set as a class attribute under
        // its debug_text name.
        if (!slot) slot = new_box<E>(type, e).release();
        check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), debug_text(e), slot));
    }
    add_class(m, type);
}

// ---- OrderStatus ----

std::string optional_debug(const std::optional<std::string>& s) {
    // Gives "Some(" around the quoted text, or "None" when the field is absent.
    return s ? "Some(" + kelvo_core::text::debug_quoted(*s) + ")" : "None";
}



bool terminal_kind(const std::string& k) { return k == "Filled" || k == "Cancelled" || k == "Rejected"; }

// Decides from the kind text alone, so an unknown kind (possible through from_dict) is not
// terminal.
Ref status_is_terminal(PyObject* self) { return boolean(terminal_kind(Read<StatusTexts>(self)->kind)); }

Ref status_repr(PyObject* self) {
    Read<StatusTexts> s(self);
    const std::string& k = s->kind;
    // Kinds that carry no data print as a bare name. Any kind outside the known seven takes the
    // last line instead of failing.
    if (k == "New" || k == "Submitted" || k == "Acknowledged") return str("OrderStatus." + k);
    if (k == "PartiallyFilled" || k == "Filled")
        return str("OrderStatus." + k + "(filled_qty=" + optional_debug(s->filled_qty) +
                   ", avg_price=" + optional_debug(s->avg_price) + ")");
    if (k == "Cancelled") return str("OrderStatus.Cancelled(filled_qty=" + optional_debug(s->filled_qty) + ")");
    if (k == "Rejected") return str("OrderStatus.Rejected(reason=" + optional_debug(s->reason) + ")");
    return str("OrderStatus(unknown kind=" + kelvo_core::text::debug_quoted(k) + ")");
}

static const Signature kFromDictSig{"OrderStatus.from_dict", {"d"}};

Ref status_from_dict(PyObject*, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    StatusTexts out;
    PyObject* kind = PyDict_GetItemString(d.obj, "kind");
    // A null with an error set is a failed lookup and propagates. A null without one means the key
    // is absent.
    if (!kind) {
        if (PyErr_Occurred()) throw PyErrorSet{};
        raise_key_error("missing 'kind'");
    }
    if (!PyUnicode_Check(kind)) raise_type_error("field 'kind': " + not_instance_reason(kind, "str"));
    // The kind is stored without validation, and extra keys are ignored. Invalid kinds surface
    // only when status_from_texts converts the texts.
    out.kind = std::string(utf8(kind));
    // The values are held while their __str__ runs: that code may change the dict.
    if (PyObject* v = PyDict_GetItemString(d.obj, "filled_qty")) out.filled_qty = decimal_to_string(Ref::borrow(v).get());
    if (PyObject* v = PyDict_GetItemString(d.obj, "avg_price")) out.avg_price = decimal_to_string(Ref::borrow(v).get());
    if (PyObject* v = PyDict_GetItemString(d.obj, "reason")) {
        if (!PyUnicode_Check(v)) raise_type_error("field 'reason': " + not_instance_reason(v, "str"));
        out.reason = std::string(utf8(v));
    }
    // Always builds the OrderStatus class itself, even when from_dict is reached through a
    // subclass.
    return new_box<StatusTexts>(order_status_cell(), std::move(out));
}

// ---- Order ----

static const Signature kOrderSig{"Order",
                                 {"symbol", "side", "order_type", "quantity", "price", "idempotency_key"}, 5};

// Arguments are checked in this order, so a bad symbol is reported before a bad side, type or
// decimal. The passed type is used so that subclasses construct instances of themselves.
Ref order_new(PyTypeObject* type, const Args& a) {
    Str symbol = arg<Str>(a, 0);
    std::optional<Str> key = arg_or<std::optional<Str>>(a, 5, std::nullopt);
    Side side = member_value<Side>(instance_arg(a, 1, side_cell(), "Side"));
    OrderType order_type = member_value<OrderType>(instance_arg(a, 2, order_type_cell(), "OrderType"));
    Decimal quantity = decimal_arg(a, 3);
    Decimal price = decimal_arg(a, 4);
    Order order = Order::create(std::string(symbol.text), side, order_type, quantity, price);
    if (key) order.idempotency_key = std::string(key->text);
    return new_box<Order>(type, std::move(order));
}

Ref order_id(PyObject* self) { return str(Read<Order>(self)->id.to_string()); }

// Every value is text. side and order_type are their member names, status is its debug text, and
// idempotency_key is left out rather than set to None when absent.
Ref order_to_dict(PyObject* self) {
    Read<Order> o(self);
    Ref d = new_dict();
    set_item(d.get(), "order_id", str(o->id.to_string()));
    set_item(d.get(), "symbol", str(o->symbol));
    set_item(d.get(), "side", str(debug_text(o->side)));
    set_item(d.get(), "order_type", str(debug_text(o->order_type)));
    set_item(d.get(), "quantity", decimal_out(o->quantity));
    set_item(d.get(), "price", decimal_out(o->price));
    set_item(d.get(), "status", str(o->status.debug()));
    if (o->idempotency_key) set_item(d.get(), "idempotency_key", str(*o->idempotency_key));
    return d;
}

static const Signature kWithInstrumentSig{"Order.with_instrument", {"instrument"}};

// The instrument dict as this method reads it: keys "kind", "base", "quote", then for a swap "settle" and
// "contract_size"; keywords match exactly and a value of the wrong type is a TypeError (the backtest's reader folds
// letter case and reports ValueError instead). Missing keys raise the shared KeyError "missing '{}'".
kelvo_core::Instrument read_instrument(PyObject* d) {
    const Record record(d);
    // interned returns a new reference, which Ref takes over.
    auto key = [](const char* k) { return Ref::steal(interned(k)); };
    auto text = [&](const char* k) {
        const Ref v = record.item(key(k).get());
        if (!PyUnicode_Check(v.get()))
            raise_type_error(std::string("field '") + k + "': " + not_instance_reason(v.get(), "str"));
        return std::string(utf8(v.get()));  // copied while held
    };
    std::string kind = text("kind");
    // The kind is validated before base and quote are read, so an invalid kind gives ValueError
    // even when other keys are missing.
    if (kind != "spot" && kind != "swap")
        raise_value_error("invalid instrument kind: " + kind + " (expected 'spot' / 'swap')");
    kelvo_core::Symbol base(text("base"));
    kelvo_core::Symbol quote(text("quote"));
    // A spot instrument never reads "settle" or "contract_size".
    if (kind == "spot") return kelvo_core::Instrument::spot(std::move(base), std::move(quote));
    std::string settle_text = text("settle");
    kelvo_core::SwapSettle settle;
    if (settle_text == "usd_margin")
        settle = kelvo_core::SwapSettle::UsdMargin;
    else if (settle_text == "coin_margin")
        settle = kelvo_core::SwapSettle::CoinMargin;
    else
        raise_value_error("invalid settle: " + settle_text + " (expected 'usd_margin' / 'coin_margin')");
    const Ref size = record.item(key("contract_size").get());  // held: its __float__ may change the dict
    double contract_size;
    try {
        contract_size = to_f64(size.get());
    } catch (const PyErrorSet&) {
        // Only a TypeError is reworded. Other failures of the conversion, such as an exception
        // raised in __float__, propagate unchanged.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
        kelvo_bind::drop_error();
        raise_type_error("field 'contract_size': must be real number, not " + type_name(size.get()));
    }
    return kelvo_core::Instrument::swap(std::move(base), std::move(quote), settle, contract_size);
}

// Reads the whole dict before touching the order, so a refused dict leaves the order as it was.
Ref order_with_instrument(PyObject* self, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    kelvo_core::Instrument instrument = read_instrument(d.obj);
    Write<Order>(self)->instrument = std::move(instrument);
    return none();
}

Ref order_repr(PyObject* self) {
    Read<Order> o(self);
    std::string s = "Order(symbol=" + o->symbol + ", side=" + debug_text(o->side) +
                    ", order_type=" + debug_text(o->order_type) + ", qty=" + o->quantity.to_string() +
                    ", price=" + o->price.to_string() + ", status=" + o->status.debug() + ")";
    return str(s);
}

}  // namespace

// Valid only after register_types has filled the slots. Both functions return the shared member
// object rather than a new one.
Ref side_object(Side s) { return Ref::borrow(member_slot(s)); }
Ref order_type_object(OrderType t) { return Ref::borrow(member_slot(t)); }

// The decimals become text. reason is copied only for Rejected, so a reason on any other kind is
// dropped.
Ref status_object(const OrderStatus& s) {
    StatusTexts t;
    t.kind = kind_name(s.kind);
    if (s.has_filled_qty()) t.filled_qty = s.filled_qty.to_string();
    if (s.has_avg_price()) t.avg_price = s.avg_price.to_string();
    if (s.kind == OrderStatus::Kind::Rejected) t.reason = s.reason;
    return new_box<StatusTexts>(order_status_cell(), std::move(t));
}

// The inverse of status_object. Fields the kind does not use are ignored: kind "Cancelled" with
// filled_qty "2.5" gives cancelled(2.5) whatever avg_price holds.
OrderStatus status_from_texts(const StatusTexts& s) {
    using K = OrderStatus::Kind;
    auto decimal_of = [](const std::string& text) {
        kelvo_core::DecimalParse p = kelvo_core::parse_decimal(text);
        if (!p) raise_value_error(std::string("invalid decimal: ") + p.error);
        return *p.value;
    };
    const std::string& k = s.kind;
    if (k == "New") return OrderStatus::make(K::New);
    if (k == "Submitted") return OrderStatus::make(K::Submitted);
    if (k == "Acknowledged") return OrderStatus::make(K::Acknowledged);
    // filled_qty is required and parsed before avg_price, so when both are bad the error names
    // filled_qty.
    if (k == "PartiallyFilled" || k == "Filled") {
        if (!s.filled_qty) raise_value_error("filled_qty required");
        Decimal q = decimal_of(*s.filled_qty);
        if (!s.avg_price) raise_value_error("avg_price required");
        Decimal p = decimal_of(*s.avg_price);
        return k == "Filled" ? OrderStatus::filled(q, p) : OrderStatus::partially_filled(q, p);
    }
    if (k == "Cancelled") {
        if (!s.filled_qty) raise_value_error("filled_qty required");
        return OrderStatus::cancelled(decimal_of(*s.filled_qty));
    }
    if (k == "Rejected") {
        if (!s.reason) raise_value_error("reason required");
        return OrderStatus::rejected(*s.reason);
    }
    // Reached for any kind text that status_object would not produce, including one let through by
    // from_dict.
    raise_value_error("unknown OrderStatus kind: " + k);
}

// The enums are registered first because Order's side property returns the member objects that
// registration stores.
void register_types(PyObject* m) {
    register_enum<Side>(m, "订单方向:Side.Buy(买入,0)或 Side.Sell(卖出,1)。");
    register_enum<OrderType>(m, "订单类型:Limit(0)、Market(1)、StopLoss(2)、StopLimit(3)。");

    // The method and property tables are static because the classes keep pointers to them for the
    // process's life.
    static PyGetSetDef status_getset[] = {
        member<&StatusTexts::kind>("kind", "状态种类名称"),
        member<&StatusTexts::filled_qty>("filled_qty", "已成交数量(十进制文本)或 None"),
        member<&StatusTexts::avg_price>("avg_price", "成交均价(十进制文本)或 None"),
        member<&StatusTexts::reason>("reason", "拒绝原因或 None"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef status_methods[] = {
        method0<&status_is_terminal>("is_terminal",
                                     "状态为 Filled、Cancelled 或 Rejected 时返回 True。"),
        static_method(method<kFromDictSig, &status_from_dict>("from_dict", "从字典构造 OrderStatus:必须有 \"kind\",可选 \"filled_qty\"、\"avg_price\"、\"reason\"。")),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec status_spec{
        .name = "OrderStatus",
        .doc = "订单状态:种类名称及其携带的数据(十进制数以文本表示)。",
        .methods = status_methods,
        .getset = status_getset,
        .repr = &unary<&status_repr>,
    };
    add_class(m, make_box_class<StatusTexts>(order_status_cell(), status_spec));

    static PyGetSetDef order_getset[] = {
        property<&order_id>("order_id", "订单 ID(UUID v7 文本)"),
        member<&Order::symbol>("symbol", "交易标的"),
        computed<Order, [](const Order& o) { return side_object(o.side); }>("side", "订单方向"),
        member<&Order::order_type>("order_type", "订单类型"),
        member<&Order::quantity>("quantity", "数量(十进制文本)"),
        member<&Order::price>("price", "价格(十进制文本)"),
        member<&Order::status>("status", "订单状态"),
        member<&Order::idempotency_key>("idempotency_key", "幂等键或 None"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef order_methods[] = {
        method0<&order_to_dict>("to_dict", "以文本字典返回订单的主要字段。"),
        method<kWithInstrumentSig, &order_with_instrument>(
            "with_instrument",
            "为订单设置交易品种(现货或永续合约的品种字典),返回 None。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec order_spec{
        .name = "Order",
        .doc =                "精确十进制订单。数量与价格接受任何 str() 为十进制文本的对象,以文本形式返回。",
        .methods = order_methods,
        .getset = order_getset,
        .tp_new = &constructor<kOrderSig, &order_new>,
        .repr = &unary<&order_repr>,
    };
    add_class(m, make_box_class<Order>(order_cell(), order_spec));
}

}  // namespace kelvo_oms::python
