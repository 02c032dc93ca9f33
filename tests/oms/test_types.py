from decimal import Decimal

import pytest

from kelvo_zudar import _native
from kelvo_zudar._native import oms
Order = oms.Order
OrderStatus = oms.OrderStatus
OrderType = oms.OrderType
Side = oms.Side


def make(quantity="1", price="100", key=None, symbol="BTC-USDT", side=Side.Buy):
    return Order(symbol, side, OrderType.Limit, quantity, price, key)


def test_submodule_lists_its_eight_names_in_order():
    assert oms.__all__ == ["OmsError", "Side", "OrderType", "OrderStatus", "Order", "OrderManager", "Position",
                           "Portfolio"]
    assert issubclass(oms.OmsError, Exception)
    assert not issubclass(oms.OmsError, _native.KelvoError)
    assert oms.OmsError.__module__ == "kelvo_zudar._native.oms"


@pytest.mark.parametrize("member, code, text, rep", [
    (Side.Buy, 0, "Buy", "Side.Buy"),
    (Side.Sell, 1, "Sell", "Side.Sell"),
    (OrderType.Limit, 0, "Limit", "OrderType.Limit"),
    (OrderType.StopLoss, 2, "StopLoss", "OrderType.StopLoss"),
    (OrderType.StopLimit, 3, "StopLimit", "OrderType.StopLimit"),
])
def test_enum_members_have_code_text_and_representation(member, code, text, rep):
    assert (int(member), str(member), repr(member)) == (code, text, rep)


@pytest.mark.parametrize("left, right, equal", [
    (Side.Buy, Side.Buy, True),
    (Side.Buy, Side.Sell, False),
    (Side.Sell, 1, True),
    (Side.Buy, 0, True),
    (Side.Buy, False, True),
    (1, Side.Sell, True),
    (Side.Buy, "Buy", False),
    (OrderType.Limit, "Limit", False),
    (Side.Buy, 0.0, False),
    (Side.Buy, 2**80, False),
    (Side.Sell, OrderType.Market, False),  # members of the other class are no integers
])
def test_enum_equality_uses_members_then_machine_integers(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


@pytest.mark.parametrize("action", [
    lambda: Side.Buy < Side.Sell,
    lambda: OrderType.Limit >= 0,
    lambda: {Side.Buy},
    lambda: hash(OrderType.Market),
    lambda: Side(),
    lambda: OrderType(),
    lambda: OrderStatus(),
])
def test_enums_refuse_ordering_hashing_and_instantiation(action):
    with pytest.raises(TypeError):
        action()


def test_new_order_reports_its_fields_and_shares_member_objects():
    o = Order("BTC-USDT", Side.Buy, OrderType.Limit, Decimal("1.50"), "100")
    assert o.side is Side.Buy and o.order_type is OrderType.Limit
    assert (o.symbol, o.quantity, o.price, o.idempotency_key) == ("BTC-USDT", "1.50", "100", None)
    assert len(o.order_id) == 36 and o.order_id == o.order_id.lower()
    assert o.status.kind == "New" and not o.status.is_terminal()
    assert repr(make("0.5", "65000.10")) == (
        "Order(symbol=BTC-USDT, side=Buy, order_type=Limit, qty=0.5, price=65000.10, status=New)")


def test_order_ids_sort_in_creation_order():
    ids = [make().order_id for _ in range(200)]
    assert ids == sorted(ids) and len(set(ids)) == 200


def test_to_dict_has_seven_entries_or_eight_with_a_key():
    d = make().to_dict()
    assert list(d) == ["order_id", "symbol", "side", "order_type", "quantity", "price", "status"]
    assert (d["side"], d["order_type"], d["status"]) == ("Buy", "Limit", "New")
    assert make(key="k1").to_dict()["idempotency_key"] == "k1"
    assert len(make(key="k1").to_dict()) == 8


@pytest.mark.parametrize("value, text", [
    ("1.50", "1.50"),
    (3, "3"),
    (Decimal("1.50"), "1.50"),
    (0.1, "0.1"),
    (1e-07, "0.0000001"),
    (Decimal("1E+5"), "100000"),
    ("1_000", "1000"),
    ("-0.25", "-0.25"),
    ("0.12345678901234567890123456789", "0.1234567890123456789012345679"),
])
def test_decimal_bridge_reads_the_text_of_any_object(value, text):
    assert make(quantity=value).quantity == text


@pytest.mark.parametrize("value, message", [
    ("", "invalid decimal: Invalid decimal: empty"),
    ("abc", "invalid decimal: Invalid decimal: unknown character"),
    (True, "invalid decimal: Invalid decimal: unknown character"),
    ("1.2.3", "invalid decimal: Invalid decimal: two decimal points"),
    ("-", "invalid decimal: Invalid decimal: no digits found"),
    ("79228162514264337593543950336", "invalid decimal: Invalid decimal: overflow from too many digits"),
    ("1e30", "invalid decimal: Number exceeds maximum value that can be represented."),
])
def test_decimal_bridge_refuses_non_decimal_texts(value, message):
    with pytest.raises(ValueError) as e:
        make(price=value)
    assert e.value.args == (message,)


def test_decimal_bridge_passes_errors_of_str_unchanged():
    class Bad:
        def __str__(self):
            raise ZeroDivisionError("boom")

    with pytest.raises(ZeroDivisionError):
        make(quantity=Bad())


@pytest.mark.parametrize("args, kwargs, name", [
    ((1, Side.Buy, OrderType.Limit, "1", "1"), {}, "symbol"),
    (("X", Side.Buy, OrderType.Limit, "1", "1"), {"idempotency_key": 5}, "idempotency_key"),
    (("X", 0, OrderType.Limit, "1", "1"), {}, "side"),
    (("X", Side.Buy, Side.Buy, "1", "1"), {}, "order_type"),
])
def test_order_constructor_names_the_argument_of_the_wrong_type(args, kwargs, name):
    with pytest.raises(TypeError) as e:
        Order(*args, **kwargs)
    assert e.value.args[0].startswith(f"argument '{name}': ")


@pytest.mark.parametrize("d, fields, terminal, rep", [
    ({"kind": "Filled", "filled_qty": 2, "avg_price": "10.5"}, ("Filled", "2", "10.5", None), True,
     'OrderStatus.Filled(filled_qty=Some("2"), avg_price=Some("10.5"))'),
    ({"kind": "Bogus"}, ("Bogus", None, None, None), False, 'OrderStatus(unknown kind="Bogus")'),
    ({"kind": "Cancelled", "filled_qty": None}, ("Cancelled", "None", None, None), True,
     'OrderStatus.Cancelled(filled_qty=Some("None"))'),
    ({"kind": "Rejected", "reason": 'say "no"'}, ("Rejected", None, None, 'say "no"'), True,
     'OrderStatus.Rejected(reason=Some("say \\"no\\""))'),
    ({"kind": "Acknowledged", "extra": 1}, ("Acknowledged", None, None, None), False, "OrderStatus.Acknowledged"),
    ({"kind": "filled"}, ("filled", None, None, None), False, 'OrderStatus(unknown kind="filled")'),
])
def test_status_from_dict_stores_texts_unvalidated(d, fields, terminal, rep):
    s = OrderStatus.from_dict(d)
    assert (s.kind, s.filled_qty, s.avg_price, s.reason) == fields
    assert s.is_terminal() is terminal
    assert repr(s) == rep


def test_status_from_dict_survives_a_field_whose_str_removes_it_and_fails():
    class Vanishing(str):
        def __str__(self):
            del d["filled_qty"]
            raise RuntimeError("gone")

    d = {"kind": "Cancelled", "filled_qty": Vanishing("1.50")}
    assert OrderStatus.from_dict(d).filled_qty == "1.50"


@pytest.mark.parametrize("d, exc, message", [
    ({}, KeyError, "missing 'kind'"),
    ({"kind": 3}, TypeError, None),
    ({"kind": "Rejected", "reason": 3}, TypeError, None),
    ([("kind", "New")], TypeError, None),
])
def test_status_from_dict_refuses_missing_or_non_text_kind_and_reason(d, exc, message):
    with pytest.raises(exc) as e:
        OrderStatus.from_dict(d)
    if message:
        assert e.value.args == (message,)


SWAP_DICT = {"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "usd_margin", "contract_size": 1}


@pytest.mark.parametrize("instrument, exc, message", [
    ({"kind": "SPOT", "base": "BTC", "quote": "USDT"}, ValueError,
     "invalid instrument kind: SPOT (expected 'spot' / 'swap')"),
    ({**SWAP_DICT, "settle": "USD_MARGIN"}, ValueError,
     "invalid settle: USD_MARGIN (expected 'usd_margin' / 'coin_margin')"),
    ({**SWAP_DICT, "settle": "usd", "contract_size": None}, ValueError,
     "invalid settle: usd (expected 'usd_margin' / 'coin_margin')"),
    ({"kind": 1, "base": "BTC", "quote": "USDT"}, TypeError, None),
    ({"kind": "spot", "base": None, "quote": "USDT"}, TypeError, None),
    ({**SWAP_DICT, "contract_size": "1"}, TypeError, None),
    ({"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "usd_margin"}, KeyError, "missing 'contract_size'"),
])
def test_with_instrument_matches_keywords_exactly_and_refuses_wrong_types(instrument, exc, message):
    o = make()
    before = o.to_dict()
    with pytest.raises(exc) as e:
        o.with_instrument(instrument)
    if message:
        assert e.value.args == (message,)
    assert o.to_dict() == before


def test_with_instrument_validates_and_keeps_the_order_otherwise_unchanged():
    o = make(key="k")
    before = o.to_dict()
    with pytest.raises(KeyError) as e:
        o.with_instrument({"kind": "spot", "base": "BTC"})
    assert e.value.args == ("missing 'quote'",)
    with pytest.raises(ValueError) as e:
        o.with_instrument({"kind": "future", "base": "BTC", "quote": "USDT"})
    assert e.value.args == ("invalid instrument kind: future (expected 'spot' / 'swap')",)
    with pytest.raises(TypeError):
        o.with_instrument([("kind", "spot")])
    assert o.with_instrument({"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "usd_margin",
                              "contract_size": 1.0}) is None
    assert o.with_instrument({"kind": "spot", "base": "BTC", "quote": "USDT"}) is None
    assert o.to_dict() == before
