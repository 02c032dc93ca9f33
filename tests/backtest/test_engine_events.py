"""BacktestEngine event protocol, queue inspection, single steps, bars and positions."""
import math

import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import ETH, SPOT, SWAP, order


@pytest.fixture
def engine():
    return bt.BacktestEngine(10_000.0)


def submitted(ts, o):
    return {"type": "order_submitted", "timestamp_ns": ts, "order": o}


def fill_event(ts=1, price=100.0, quantity=1.0, buyer=1, seller=2):
    return {"type": "fill", "timestamp_ns": ts, "price": price, "quantity": quantity,
            "buyer_order_id": buyer, "seller_order_id": seller}


@pytest.mark.parametrize(
    "event, exc, message",
    [
        ({"type": "bogus"}, KeyError, "missing 'timestamp_ns'"),
        ({"type": "bogus", "timestamp_ns": 5}, ValueError,
         "unsupported event type: bogus (expected: order_submitted / order_cancelled / order_modified / fill)"),
        ({"type": "Fill", "timestamp_ns": 5}, ValueError,
         "unsupported event type: Fill (expected: order_submitted / order_cancelled / order_modified / fill)"),
        ({"timestamp_ns": 5}, KeyError, "missing 'type'"),
        ({"type": b"fill", "timestamp_ns": 5}, ValueError, "field 'type' has wrong type or value"),
        ({"type": "fill", "timestamp_ns": 1.0}, ValueError, "field 'timestamp_ns' has wrong type or value"),
        ({"type": "fill", "timestamp_ns": 2**63}, ValueError, "field 'timestamp_ns' has wrong type or value"),
        ({"type": "order_cancelled", "timestamp_ns": 1, "order_id": -1}, ValueError,
         "field 'order_id' has wrong type or value"),
        ({"type": "order_cancelled", "timestamp_ns": 1}, KeyError, "missing 'order_id'"),
        ({"type": "order_modified", "timestamp_ns": 1, "order_id": 3}, KeyError, "missing 'new_quantity'"),
        ({"type": "order_modified", "timestamp_ns": 1, "order_id": 3, "new_quantity": "1"}, ValueError,
         "field 'new_quantity' has wrong type or value"),
        ({"type": "order_submitted", "timestamp_ns": 1}, KeyError, "missing 'order'"),
        (dict(fill_event(), buyer_order_id=1.5), ValueError, "field 'buyer_order_id' has wrong type or value"),
        ({k: v for k, v in fill_event().items() if k != "seller_order_id"}, KeyError, "missing 'seller_order_id'"),
        ({k: v for k, v in fill_event().items() if k != "price"}, KeyError, "missing 'price'"),
    ],
)
def test_push_event_errors_queue_nothing_and_take_no_number(engine, event, exc, message):
    with pytest.raises(exc) as e:
        engine.push_event(event)
    assert e.value.args == (message,)
    assert engine.pending_events == 0


def test_push_event_type_errors(engine):
    with pytest.raises(TypeError) as e:
        engine.push_event([("type", "fill")])
    assert e.value.args[0].startswith("argument 'event_dict': ")
    with pytest.raises(TypeError):
        engine.push_event({"type": "order_submitted", "timestamp_ns": 1, "order": None})


class Key(str):
    """A key equal to the usual text but never the same object."""


def rebuilt(event, key):
    return {key(k): v for k, v in event.items()}


@pytest.mark.parametrize(
    "variant",
    [
        lambda ev: ev,
        lambda ev: rebuilt(ev, lambda k: "".join(list(k))),  # equal texts made at run time
        lambda ev: rebuilt(ev, Key),
        lambda ev: dict(ev, **{f"extra_{i}": i for i in range(10)}),  # a large dict
    ],
)
def test_push_event_reads_keys_however_the_dict_spells_them(variant):
    e = bt.BacktestEngine(10_000.0).with_seed_liquidity(0.5, 2, 10.0)
    e.begin_bar(100.0, SPOT)
    e.push_event(variant(submitted(7, order(1, "buy", 1.5, tif="ioc"))))
    e.push_event(variant({"type": "order_cancelled", "timestamp_ns": 8, "order_id": 1}))
    e.push_event(variant(fill_event(ts=9)))
    r = e.run()
    assert (r.events_processed, r.fills, r.orders_cancelled, r.final_time_ns) == (3, 2, 0, 9)
    assert [(f["taker_order_id"], f["maker_order_id"], f["price"], f["quantity"]) for f in r.fills_detail] == [
        (1, 1_000_000_000, 100.5, 1.5)]


def test_fill_events_are_normalised_counted_and_book_nothing(engine):
    for price, qty in [(-1.0, 1.0), (math.nan, -2.0), (100.0, math.inf), (5, 3)]:
        engine.push_event(fill_event(price=price, quantity=qty))
    r = engine.run()
    assert (r.fills, r.events_processed) == (4, 4)
    assert (r.fills_detail, r.equity_curve, r.final_nav) == ([], [], 10_000.0)


def test_equal_timestamps_are_dispatched_in_push_order():
    e = bt.BacktestEngine(10_000.0)
    e.with_matching_engine(Recorder())
    e.push_event(submitted(30, order(3, "buy", 1, 10)))
    e.push_event(submitted(10, order(1, "buy", 1, 10)))
    e.push_event(submitted(10, order(2, "buy", 1, 10)))
    r = e.run()
    assert Recorder.last.ids == [1, 2, 3]
    assert (r.final_time_ns, r.orders_rejected) == (30, 3)


class Recorder:
    """A Python matching engine that only records the ids it is given."""
    last = None

    def __init__(self):
        self.ids = []
        Recorder.last = self

    def submit(self, o):
        self.ids.append(o["id"])
        return {"fills": []}


def test_pending_events_is_finished_and_step(engine):
    assert engine.is_finished is True
    assert engine.step() is None
    engine.push_event(fill_event(ts=2))
    engine.push_mark(SPOT, 100.0, 1)
    assert (engine.pending_events, engine.is_finished) == (2, False)
    assert repr(engine) == "BacktestEngine(pending=2, finished=false)"
    s1 = engine.step()
    s2 = engine.step()
    assert engine.step() is None
    assert (s1.events_processed, s1.fills, s2.events_processed, s2.fills) == (1, 0, 2, 1)
    assert repr(s2) == "RunStats(events=2, fills=1, pnl=0.00)"
    r = engine.run()  # the stepped events are not seen again
    assert (r.events_processed, engine.pending_events, engine.is_finished) == (2, 0, True)


def test_step_stats_report_the_running_taker_cash_flow():
    e = bt.BacktestEngine(10_000.0).with_fee_config(0.0)
    e.with_seed_liquidity(0.5, 1, 10.0)
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1, order(1, "sell", 2, tif="ioc")))  # 2 at 99.5
    e.push_event(submitted(2, order(2, "buy", 1, tif="ioc")))   # 1 at 100.5
    s1, s2 = e.step(), e.step()
    assert (s1.total_pnl, s1.pnl_peak) == (199.0, 199.0)
    assert (s2.total_pnl, s2.pnl_peak) == (98.5, 199.0)
    assert (s2.orders_accepted, s2.fills) == (2, 2)
    # the result's total_pnl is the change of NAV, not the cash flow
    assert e.run().total_pnl == pytest.approx(10_000 + 199 - 100.5 - 100.5 - 10_000)  # short 1 valued at 100.5


def test_begin_bar_multi_argument_rules_leave_the_engine_untouched(engine):
    engine.with_seed_liquidity(0.5, 1, 1.0)
    with pytest.raises(TypeError):
        engine.begin_bar_multi(((SPOT, 100.0),))
    with pytest.raises(ValueError) as e:
        engine.begin_bar_multi([(SPOT, 100.0, 1)])
    assert e.value.args == ("begin_bar_multi leg must be (instrument_dict, price) tuple, got len=3",)
    with pytest.raises(ValueError) as e:
        engine.begin_bar_multi([[SPOT, 100.0]])
    assert e.value.args == ("begin_bar_multi legs must be a list of (instrument_dict, price) tuples",)
    with pytest.raises(TypeError):
        engine.begin_bar_multi([(SPOT, 100.0), (ETH, "x")])
    with pytest.raises(TypeError):
        engine.begin_bar_multi([("BTC", 100.0)])
    # nothing was seeded: a market buy finds no liquidity
    engine.push_event(submitted(1, order(1, "buy", 1, tif="ioc")))
    r = engine.run()
    assert (r.orders_rejected, r.bar_nav_curve) == (1, [])


def test_begin_bar_multi_seeds_by_per_instrument_config_then_default():
    e = bt.BacktestEngine(10_000.0)
    e.with_seed_liquidity(0.5, 1, 1.0).with_seed_liquidity_for(SPOT, 0.0, 1, 1.0)
    e.begin_bar_multi([(SPOT, 100.0), (ETH, 10.0), (SWAP, -1.0)])
    for i, inst in enumerate([SPOT, ETH, SWAP]):
        e.push_event(submitted(1, order(i + 1, "buy", 1, tif="ioc", instrument=inst)))
    r = e.run()
    assert (r.fills, r.orders_rejected) == (1, 2)
    assert r.fills_detail[0]["instrument"] == ("spot", "ETH", "USDT")
    assert len(r.bar_nav_curve) == 1  # one sample for the whole call


def test_begin_bar_multi_with_no_legs_still_samples_once(engine):
    engine.set_clock(7)
    engine.begin_bar_multi([])
    assert engine.run().bar_nav_curve == [(7, 10_000.0)]


def test_begin_bar_without_seed_or_with_zero_price_seeds_nothing_but_samples():
    e = bt.BacktestEngine(500.0).with_seed_liquidity(0.5, 2, 1.0)
    e.begin_bar(0.0, SPOT)
    e.set_clock(1)
    e.begin_bar(100.0, ETH)
    e.push_event(submitted(1, order(1, "buy", 1, tif="ioc")))
    r = e.run()
    assert r.orders_rejected == 1
    assert r.bar_nav_curve == [(0, 500.0), (1, 500.0)]


def test_get_position_by_instrument_equality():
    e = bt.BacktestEngine(10_000.0).with_seed_liquidity(0.5, 1, 5.0)
    assert e.get_position(SPOT) == 0.0
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1, order(1, "buy", 2, tif="ioc")))
    e.run()
    assert e.get_position(SPOT) == 2.0
    assert e.get_position(SWAP) == 0.0
    assert e.get_position(dict(SPOT, base="btc")) == 0.0


def test_modify_events_are_counted_only(engine):
    engine.push_event({"type": "order_modified", "timestamp_ns": 1, "order_id": 3, "new_quantity": math.nan})
    assert engine.run().orders_modified == 1
