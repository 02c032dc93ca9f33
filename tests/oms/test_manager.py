import uuid

import pytest

from kelvo_zudar._native import oms

OmsError = oms.OmsError
Order = oms.Order
OrderManager = oms.OrderManager
OrderStatus = oms.OrderStatus
OrderType = oms.OrderType
Side = oms.Side


def order(quantity="10", key=None, side=Side.Buy):
    return Order("BTC-USDT", side, OrderType.Limit, quantity, "100", key)


def status(kind, **fields):
    return OrderStatus.from_dict({"kind": kind, **fields})


def oms_error(call):
    with pytest.raises(OmsError) as e:
        call()
    return e.value.args


@pytest.fixture
def mgr():
    m = OrderManager()
    m.deposit("USDT", "1000000")
    return m


@pytest.fixture
def acked(mgr):
    oid = mgr.submit(order())
    mgr.update_status(oid, status("Acknowledged"))
    return mgr, oid


def test_fresh_manager_is_empty():
    m = OrderManager()
    assert (m.active_count(), m.history_count()) == (0, 0)
    assert list(m.snapshot().items()) == [("version", 2), ("active_orders", {}), ("history_count", 0)]
    bal = m.snapshot_balance()
    assert list(bal) == ["cash", "positions", "as_of"] and bal["cash"] == {} and bal["positions"] == {}
    assert m.snapshot_positions() == []
    assert repr(m) == "OrderManager(active=0, history=0)"


def test_submitting_one_order_object_twice_keeps_one_active_entry_and_two_records(mgr):
    o = order()
    assert mgr.submit(o) == mgr.submit(o) == o.order_id
    assert (mgr.active_count(), mgr.history_count()) == (1, 2)
    assert o.status.kind == "New"
    assert mgr.snapshot()["active_orders"] == {o.order_id: "Submitted"}


def test_duplicate_key_is_refused_also_after_cancellation(mgr):
    first = mgr.submit(order(key="k"))
    assert oms_error(lambda: mgr.submit(order(key="k"))) == (
        "DuplicateIdempotencyKey", "[DuplicateIdempotencyKey] duplicate idempotency key: k")
    mgr.update_status(first, status("Acknowledged"))
    mgr.cancel(first)
    assert oms_error(lambda: mgr.submit(order(key="k")))[0] == "DuplicateIdempotencyKey"
    assert mgr.history_count() == 1


@pytest.mark.parametrize("start, target, allowed", [
    ("Submitted", status("Acknowledged"), True),
    ("Submitted", status("Rejected", reason="r"), True),
    ("Submitted", status("Submitted"), False),
    ("Submitted", status("PartiallyFilled", filled_qty="1", avg_price="1"), False),
    ("Acknowledged", status("PartiallyFilled", filled_qty="1", avg_price="1"), True),
    ("Acknowledged", status("Filled", filled_qty="1", avg_price="1"), True),
    ("Acknowledged", status("Rejected", reason="r"), False),
    ("Acknowledged", status("New"), False),
    ("PartiallyFilled", status("PartiallyFilled", filled_qty="2", avg_price="3"), True),
    ("PartiallyFilled", status("Acknowledged"), True),
    ("PartiallyFilled", status("Cancelled", filled_qty="1"), True),
    ("Filled", status("Acknowledged"), True),
    ("Filled", status("PartiallyFilled", filled_qty="1", avg_price="1"), False),
    ("Filled", status("Cancelled", filled_qty="1"), False),
])
def test_status_machine(mgr, start, target, allowed):
    oid = mgr.submit(order())
    if start != "Submitted":
        mgr.update_status(oid, status("Acknowledged"))
    if start == "PartiallyFilled":
        mgr.update_status(oid, status("PartiallyFilled", filled_qty="1", avg_price="1"))
    if start == "Filled":
        mgr.add_fill(oid, "f", "BTC-USDT", "1", "10", "0")
    before = mgr.get_order_status(oid).kind
    if allowed:
        mgr.update_status(oid, target)
        current = mgr.get_order_status(oid)
        assert current is None if target.is_terminal() else current.kind == target.kind
    else:
        args = oms_error(lambda: mgr.update_status(oid, target))
        assert args[0] == "InvalidTransition"
        assert args[1].startswith(f"[InvalidTransition] invalid state transition: {before}")
        assert mgr.get_order_status(oid).kind == before


def test_cancel_needs_acknowledgement_and_retires_the_order(mgr):
    oid = mgr.submit(order())
    assert oms_error(lambda: mgr.cancel(oid)) == (
        "InvalidTransition",
        "[InvalidTransition] invalid state transition: Submitted -> Cancelled { filled_qty: 0 }")
    mgr.update_status(oid, status("Acknowledged"))
    mgr.cancel(oid)
    assert mgr.get_order_status(oid) is None and mgr.active_count() == 0
    assert oms_error(lambda: mgr.cancel(oid)) == ("OrderNotFound", f"[OrderNotFound] order not found: {oid}")


def test_order_ids_are_read_in_every_standard_form(mgr):
    oid = mgr.submit(order())
    u = uuid.UUID(oid)
    for form in (oid.upper(), "{" + oid + "}", u.hex, u.urn):
        assert mgr.get_order_status(form).kind == "Submitted"
    with pytest.raises(ValueError) as e:
        mgr.cancel("not-a-uuid")
    assert e.value.args[0].startswith("invalid order id: ")
    assert oms_error(lambda: mgr.cancel(str(uuid.uuid4())))[0] == "OrderNotFound"


def test_fills_complete_the_order_with_a_weighted_average_and_it_stays_active(acked):
    mgr, oid = acked
    mgr.add_fill(oid, "f1", "BTC-USDT", "100", "4", "0")
    s = mgr.get_order_status(oid)
    assert (s.kind, s.filled_qty, s.avg_price) == ("PartiallyFilled", "4", "100")
    mgr.add_fill(oid, "f2", "BTC-USDT", "102", "6", "0")
    s = mgr.get_order_status(oid)
    assert (s.kind, s.filled_qty, s.avg_price) == ("Filled", "10", "101.2")
    assert mgr.snapshot()["active_orders"] == {oid: "Filled { filled_qty: 10, avg_price: 101.2 }"}
    assert mgr.active_count() == 1
    positions = mgr.snapshot_positions()
    assert [(p.symbol, p.quantity, p.avg_price) for p in positions] == [("BTC-USDT", "10", "101.2")]


def test_sell_fills_count_by_their_size_and_complete_a_sell_order(mgr):
    oid = mgr.submit(order("5", side=Side.Sell))
    mgr.update_status(oid, status("Acknowledged"))
    mgr.add_fill(oid, "s1", "BTC-USDT", "100", "-2", "0")
    assert mgr.get_order_status(oid).filled_qty == "2"
    mgr.add_fill(oid, "s2", "BTC-USDT", "110", "-3", "0")
    s = mgr.get_order_status(oid)
    assert (s.kind, s.filled_qty, s.avg_price) == ("Filled", "5", "106")
    assert mgr.snapshot_balance()["positions"]["BTC-USDT"].quantity == "-5"


def test_over_fill_is_accepted_as_filled(acked):
    mgr, oid = acked
    mgr.add_fill(oid, "f", "BTC-USDT", "100", "12", "0")
    s = mgr.get_order_status(oid)
    assert (s.kind, s.filled_qty) == ("Filled", "12")


def test_fill_on_a_submitted_order_is_refused_and_books_nothing(mgr):
    oid = mgr.submit(order())
    assert oms_error(lambda: mgr.add_fill(oid, "f", "BTC-USDT", "1", "1", "0"))[0] == "InvalidTransition"
    assert mgr.snapshot_balance()["positions"] == {}


@pytest.mark.parametrize("prefill, expected", [
    (None, ("Acknowledged", None, None)),
    ("4", ("PartiallyFilled", "4", "100")),
])
def test_fill_refused_by_the_ledger_restores_the_previous_status(prefill, expected):
    mgr = OrderManager()
    oid = mgr.submit(order())
    mgr.update_status(oid, status("Acknowledged"))
    if prefill:
        mgr.deposit("USDT", "400")
        mgr.add_fill(oid, "f0", "BTC-USDT", "100", prefill, "0")
    args = oms_error(lambda: mgr.add_fill(oid, "f1", "BTC-USDT", "100", "6", "0"))
    assert args[0] == "Portfolio"
    assert args[1].startswith("[Portfolio] portfolio error: insufficient cash: need 600 USDT, have 0")
    s = mgr.get_order_status(oid)
    assert (s.kind, s.filled_qty, s.avg_price) == expected


def test_overflowing_fill_is_refused_and_leaves_order_and_ledger_unchanged():
    mgr = OrderManager()
    oid = mgr.submit(order("79228162514264337593543950335", side=Side.Sell))
    mgr.update_status(oid, status("Acknowledged"))
    mgr.add_fill(oid, "s1", "BTC-USDT", "1", "-79228162514264337593543950000", "0")
    before = (mgr.snapshot(), mgr.snapshot_balance()["cash"])
    for price, qty in (("1", "-1000"), ("79228162514264337593543950335", "-1")):
        args = oms_error(lambda: mgr.add_fill(oid, "s2", "BTC-USDT", price, qty, "0"))
        assert args[0] == "Portfolio" and "cost basis overflow: " in args[1]
    assert (mgr.snapshot(), mgr.snapshot_balance()["cash"]) == before


def test_update_status_payload_changes_neither_ledger_nor_fills(acked):
    mgr, oid = acked
    mgr.update_status(oid, status("PartiallyFilled", filled_qty="7", avg_price="1.25"))
    assert mgr.get_order_status(oid).filled_qty == "7"
    assert mgr.snapshot_balance()["positions"] == {}


def test_fill_that_cancels_out_a_reported_negative_quantity_takes_its_own_price(acked):
    mgr, oid = acked
    mgr.update_status(oid, status("PartiallyFilled", filled_qty="-4", avg_price="1"))
    mgr.add_fill(oid, "f", "BTC-USDT", "100", "4", "0")
    s = mgr.get_order_status(oid)
    assert (s.kind, s.filled_qty, s.avg_price) == ("PartiallyFilled", "0", "100")


@pytest.mark.parametrize("st, message", [
    (status("Bogus"), "unknown OrderStatus kind: Bogus"),
    (status("Filled"), "filled_qty required"),
    (status("Filled", filled_qty="1"), "avg_price required"),
    (status("Cancelled"), "filled_qty required"),
    (status("Rejected"), "reason required"),
    (status("Filled", filled_qty="x", avg_price="1"), "invalid decimal: Invalid decimal: unknown character"),
])
def test_statuses_that_cannot_form_a_native_status_are_refused(acked, st, message):
    mgr, oid = acked
    with pytest.raises(ValueError) as e:
        mgr.update_status(oid, st)
    assert e.value.args == (message,)
    assert mgr.get_order_status(oid).kind == "Acknowledged"


def test_batch_submit_stops_at_the_first_refusal(mgr):
    a, b, c = order(key="x"), order(key="x"), order(key="y")
    assert oms_error(lambda: mgr.batch_submit([a, b, c]))[0] == "DuplicateIdempotencyKey"
    assert mgr.active_count() == 1
    assert mgr.get_order_status(c.order_id) is None
    ids = mgr.batch_submit((order(), order()))
    assert len(ids) == 2 and mgr.batch_submit([]) == []


@pytest.mark.parametrize("orders", [lambda: [order(), 3], lambda: "abc", lambda: 5])
def test_batch_submit_refuses_wrong_types_before_submitting(mgr, orders):
    with pytest.raises(TypeError) as e:
        mgr.batch_submit(orders())
    assert e.value.args[0].startswith("argument 'orders': ")
    assert mgr.history_count() == 0


def test_fill_timestamps_are_converted_and_bad_ones_refused(acked):
    mgr, oid = acked
    with pytest.raises(ValueError) as e:
        mgr.add_fill(oid, "f", "BTC-USDT", "1", "1", "0", "soon")
    assert e.value.args[0].startswith("invalid timestamp: ")
    assert mgr.get_order_status(oid).kind == "Acknowledged"
    mgr.add_fill(order_id=oid, fill_id="f", symbol="BTC-USDT", price="1", quantity="1", fee="0",
                 timestamp="2024-01-01T08:00:00+08:00")
    assert mgr.snapshot_positions()[0].updated_at == "2024-01-01T00:00:00+00:00"


def test_withdrawals_are_refused_with_value_error(mgr):
    with pytest.raises(ValueError) as e:
        mgr.withdraw("USDT", "2000000")
    assert e.value.args == ("insufficient cash: need 2000000 USDT, have 1000000",)
    mgr.withdraw("USDT", "1")
    assert mgr.snapshot_balance()["cash"] == {"USDT": "999999"}


@pytest.mark.parametrize("call, name", [
    (lambda m: m.submit("order"), "order"),
    (lambda m: m.update_status("x", "Acknowledged"), "status"),
    (lambda m: m.cancel(5), "order_id"),
    (lambda m: m.add_fill("x", 1, "BTC", "1", "1", "0"), "fill_id"),
])
def test_wrong_argument_types_name_the_argument(mgr, call, name):
    with pytest.raises(TypeError) as e:
        call(mgr)
    assert e.value.args[0].startswith(f"argument '{name}': ")
