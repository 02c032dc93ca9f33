"""A caller's Python object as the backtest's matching engine, and callbacks that call back into the engine."""
import math
import sys

import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import SPOT, SWAP, order


def submitted(ts, o):
    return {"type": "order_submitted", "timestamp_ns": ts, "order": o}


def fill(price=100.0, quantity=1.0, side="buy", **extra):
    return dict({"fill_id": 0, "taker_order_id": 1, "maker_order_id": 9, "price": price, "quantity": quantity,
                 "taker_side": side}, **extra)


class Scripted:
    """Answers every submission with `answer` and records what it was given."""

    def __init__(self, answer):
        self.answer = answer
        self.orders = []
        self.seeds = []
        self.count = 0

    def submit(self, o):
        self.orders.append(o)
        return self.answer(o) if callable(self.answer) else self.answer

    def active_order_count(self):
        return self.count

    def seed_liquidity(self, *args):
        self.seeds.append(args)
        return args[-1] + 10


def run_with(matcher, *orders, engine=None):
    e = engine or bt.BacktestEngine(10_000.0)
    e.with_matching_engine(matcher)
    for i, o in enumerate(orders):
        e.push_event(submitted(i + 1, o))
    return e.run()


def test_order_dicts_handed_to_the_object():
    m = Scripted({"fills": []})
    run_with(m, order(1, "buy", 2, 100.5, "gtc"), order(2, "sell", 1, tif="ioc", instrument=SWAP))
    assert m.orders[0] == {"id": 1, "instrument": {"kind": "spot", "base": "BTC", "quote": "USDT"}, "side": "buy",
                           "quantity": 2.0, "tif": "GTC", "type": "limit", "price": 100.5}
    assert list(m.orders[1]) == ["id", "instrument", "side", "quantity", "tif", "type"]
    assert m.orders[1]["instrument"] == SWAP and m.orders[1]["type"] == "market"


def test_fills_from_the_object_are_booked_with_normalised_values():
    m = Scripted({"fills": [fill(price=-5.0, quantity=1.0), fill(price=100.0, quantity=math.nan, side="BUY"),
                            fill(price=100.0, quantity=2.0, side="Buy", timestamp_ns=77)],
                  "is_filled": 1, "remaining_quantity": "x"})
    r = run_with(m, order(1, "buy", 3, tif="ioc"))
    assert [(f["price"], f["quantity"]) for f in r.fills_detail] == [(0.0, 1.0), (100.0, 0.0), (100.0, 2.0)]
    assert (r.fills, r.orders_accepted) == (3, 1)


@pytest.mark.parametrize(
    "answer, printed",
    [
        ((), "TypeError: 'tuple' object cannot be converted to 'PyDict'"),
        (None, "TypeError: 'NoneType' object cannot be converted to 'PyDict'"),
        ({"fills": ()}, "TypeError: 'tuple' object cannot be converted to 'PyList'"),
        ({}, "KeyError: \"missing 'fills'\""),
        ({"fills": [fill(), {k: v for k, v in fill().items() if k != "taker_side"}]},
         "KeyError: \"missing 'taker_side'\""),
        ({"fills": [fill(side="long")]}, "ValueError: invalid side: long"),
        ({"fills": [fill(fill_id=-1)]}, "ValueError: field 'fill_id' has wrong type or value"),
        ({"fills": [fill(price="1")]}, "ValueError: field 'price' has wrong type or value"),
    ],
)
def test_bad_answers_are_printed_and_book_nothing(capsys, answer, printed):
    r = run_with(Scripted(answer), order(1, "buy", 1, tif="ioc"))
    assert (r.fills, r.orders_rejected, r.fills_detail) == (0, 1, [])
    assert printed in capsys.readouterr().err


def test_failing_or_missing_methods_give_neutral_answers(capsys):
    class Raising:
        def submit(self, o):
            raise RuntimeError("boom")

    class NotCallable:
        submit = 5

    for name in ("last_type", "last_value", "last_traceback", "last_exc"):
        if hasattr(sys, name):
            delattr(sys, name)
    r = run_with(Raising(), order(1, "buy", 1, 100.0))
    assert "RuntimeError: boom" in capsys.readouterr().err
    # printed without being recorded as the interpreter's last exception
    assert not any(hasattr(sys, n) for n in ("last_type", "last_value", "last_traceback", "last_exc"))
    assert r.orders_rejected == 1  # no active_order_count: the count stays 0
    r = run_with(NotCallable(), order(1, "buy", 1, 100.0))
    assert "TypeError" in capsys.readouterr().err and r.orders_rejected == 1


def test_resting_orders_count_through_active_order_count():
    m = Scripted(lambda o: (setattr(m, "count", m.count + 1), {"fills": []})[1])
    r = run_with(m, order(1, "buy", 1, 99.0))
    assert (r.orders_accepted, r.orders_rejected) == (1, 0)


def test_seeding_calls_seed_liquidity_with_the_instrument_key():
    m = Scripted({"fills": []})
    e = bt.BacktestEngine(1.0).with_seed_liquidity(0.5, 2, 3.0)
    e.with_matching_engine(m)
    e.begin_bar(100.0, SWAP)
    e.begin_bar(100.0, dict(SWAP, contract_size=0.01, settle="coin_margin"))
    assert m.seeds == [(100.0, 0.5, 2, 3.0, "swap|BTC|USDT|usd_margin|1", 1_000_000_000),
                       (100.0, 0.5, 2, 3.0, "swap|BTC|USDT|coin_margin|0.01", 1_000_000_010)]


def test_builtin_l1_engine_as_python_object_refuses_the_key_text(capsys):
    e = bt.BacktestEngine(1.0).with_seed_liquidity(0.5, 2, 3.0)
    e.with_matching_engine(bt.L1MatchingEngine())
    e.begin_bar(100.0, SPOT)
    assert "TypeError" in capsys.readouterr().err
    e.push_event(submitted(1, order(1, "buy", 1, tif="ioc")))
    assert e.run().orders_rejected == 1


def test_cancel_through_a_python_engine_never_counts():
    e = bt.BacktestEngine(1.0).with_matching_engine(Scripted({"fills": []}))
    e.push_event({"type": "order_cancelled", "timestamp_ns": 1, "order_id": 1})
    assert e.run().orders_cancelled == 0


def test_calling_back_into_the_engine_during_run_is_a_borrow_conflict(capsys):
    e = bt.BacktestEngine(10_000.0)
    seen = []

    class Reentrant:
        def submit(self, o):
            try:
                e.pending_events
            except RuntimeError as err:
                seen.append(err.args)
            e.push_event(submitted(5, order(9, "buy", 1, tif="ioc")))  # raises: printed by the adapter
            return {"fills": []}

    r = run_with(Reentrant(), order(1, "buy", 1, tif="ioc"), engine=e)
    assert seen == [("Already mutably borrowed",)]
    assert "RuntimeError: Already borrowed" in capsys.readouterr().err
    assert (r.events_processed, e.pending_events) == (1, 0)
