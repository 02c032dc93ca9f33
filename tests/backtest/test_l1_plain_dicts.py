"""Order dicts with literal keys and plain values are read in one pass, others key by key: both readings, and the
engine's memory of the instrument dict it was last given, must answer alike."""

import sys

import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import SPOT, order


class Text(str):
    pass


class Num(float):
    pass


def fresh(text):
    """An equal str that is not the interned literal."""
    return "".join(list(text))


def general_form(d):
    """The same order with keys that are not the interned literals and values of other types."""
    out = {}
    for key, value in d.items():
        if isinstance(value, str):
            value = Text(value.upper())
        elif isinstance(value, float):
            value = Num(value)
        elif isinstance(value, dict):
            value = general_form(value)
        out[fresh(key)] = value
    return out


def with_holes(d):
    """The same order in a table with removed entries (its keys put back out of order)."""
    out = {"spare": 0, **d}
    for key in list(d)[:3]:
        value = out.pop(key)
        out[key] = value
    del out["spare"]
    return out


class Attrs:
    pass


def split_table(d):
    """The same order as an instance's attribute dict (keys and values stored apart)."""
    a = Attrs()
    for key, value in d.items():
        setattr(a, key, value)
    return a.__dict__


def mixed_keys(d):
    """The same order in a dict that also has a key that is not a str."""
    return {**d, 7: "ignored"}


def without_times(result):
    return {**result, "fills": [{k: v for k, v in f.items() if k != "timestamp_ns"} for f in result["fills"]]}


SCENARIO = [
    order(1, "sell", 1.0, 101.0),
    order(2, "sell", 2.5, 102.0),
    order(3, "sell", 1.0, 102.0),
    order(4, "sell", 0.5, 103.0),
    order(5, "buy", 1.0, 99.0),
    order(6, "buy", 4.0, 102.5),  # three fills at two prices
    order(7, "sell", 2.0, tif="ioc"),  # market: takes the 1 at 99, the rest is dropped
    order(8, "buy", 3.0, 103.0, tif="fok"),  # refused: only 1 up to 103
    order(9, "buy", 1, 103),  # int numbers: two fills
    order(10, "sell", 0.0, 100.0),  # refused
]


@pytest.mark.parametrize("form", [lambda d: d, general_form, with_holes, split_table, mixed_keys],
                         ids=["literal", "general", "holes", "split", "mixed"])
def test_both_readings_answer_alike(form):
    reference = bt.L1MatchingEngine()
    engine = bt.L1MatchingEngine()
    for d in SCENARIO:
        expected = reference.submit(general_form(d))
        got = engine.submit(form(d))
        assert without_times(got) == without_times(expected)
        assert list(got) == ["fills", "is_filled", "is_partially_filled", "remaining_quantity"]
        for f in got["fills"]:
            assert list(f) == ["fill_id", "taker_order_id", "maker_order_id", "price", "quantity", "taker_side",
                               "timestamp_ns"]
    assert engine.depth() == reference.depth()
    assert engine.fill_count == reference.fill_count == 6


def test_fills_after_the_first_carry_their_own_values():
    engine = bt.L1MatchingEngine()
    for i, (qty, price) in enumerate([(1.0, 100.0), (1.0, 100.0), (2.0, 100.0), (2.0, 101.0), (0.25, 102.0)]):
        engine.submit(order(i, "sell", qty, price))
    r = engine.submit(order(99, "buy", 6.25))
    assert [(f["fill_id"], f["maker_order_id"], f["price"], f["quantity"]) for f in r["fills"]] == [
        (0, 0, 100.0, 1.0), (1, 1, 100.0, 1.0), (2, 2, 100.0, 2.0), (3, 3, 101.0, 2.0), (4, 4, 102.0, 0.25)]
    assert {(f["taker_order_id"], f["taker_side"], f["timestamp_ns"]) for f in r["fills"]} == {
        (99, "BUY", r["fills"][0]["timestamp_ns"])}
    r["fills"][0]["price"] = -1  # answers are the caller's: changing one changes no later answer
    engine.submit(order(100, "buy", 1.0, 100.0))
    assert engine.submit(order(101, "sell", 1.0))["fills"][0]["price"] == 100.0


def test_a_changed_instrument_dict_is_read_again():
    engine = bt.L1MatchingEngine()
    inst = dict(SPOT)
    engine.submit(order(1, "sell", 1.0, 100.0, instrument=inst))
    inst["base"] = "ETH"  # the same dict object, now another instrument
    assert engine.submit(order(2, "buy", 1.0, 100.0, instrument=inst))["fills"] == []
    inst.update(kind="swap", base="BTC", settle="usd_margin", contract_size=1.0)
    assert engine.submit(order(3, "buy", 1.0, 100.0, instrument=inst))["fills"] == []
    inst["kind"] = "spot"
    r = engine.submit(order(4, "buy", 1.0, 100.0, instrument=inst))
    assert [(f["maker_order_id"], f["taker_order_id"]) for f in r["fills"]] == [(1, 4)]
    del inst["quote"]
    with pytest.raises(KeyError) as e:
        engine.submit(order(5, "buy", 1.0, 100.0, instrument=inst))
    assert e.value.args == ("missing 'quote'",)
    assert engine.active_order_count == 3  # ids 2 (ETH) and 3 (swap) rest on their own books, and id 1's entry


def _pop_then_setdefault(d):
    d.pop("base")
    d.setdefault("base", "ETH")


def _clear_then_update(d):
    d.clear()
    d.update(kind="spot", base="ETH", quote="USDT")


def _popitem_then_set(d):
    d.popitem()  # "quote", the last key
    d["quote"] = "USDC"


def _merge(d):
    d |= {"base": "ETH"}


@pytest.mark.parametrize("change", [lambda d: d.__setitem__("base", "ETH"), lambda d: d.update(base="ETH"), _merge,
                                    _pop_then_setdefault, _clear_then_update, _popitem_then_set],
                         ids=["setitem", "update", "merge", "pop-setdefault", "clear-update", "popitem-set"])
def test_every_way_of_changing_the_instrument_dict_is_seen(change):
    engine = bt.L1MatchingEngine()
    inst = dict(SPOT)
    engine.submit(order(1, "sell", 1.0, 100.0, instrument=inst))
    change(inst)
    assert engine.submit(order(2, "buy", 1.0, 100.0, instrument=inst))["fills"] == []
    assert engine.active_order_count == 2
    assert engine.submit(order(3, "buy", 1.0, 100.0))["fills"][0]["maker_order_id"] == 1


def test_answers_kept_or_changed_by_the_caller_stay_theirs():
    engine = bt.L1MatchingEngine()
    keys = ["fills", "is_filled", "is_partially_filled", "remaining_quantity"]
    kept = engine.submit(order(1, "sell", 1.0, 100.0))
    changed = engine.submit(order(2, "sell", 1.0, 101.0))
    changed["extra"] = 1
    changed["is_filled"] = "?"
    del changed
    fills = engine.submit(order(3, "buy", 1.5))["fills"]  # the dict goes, its list stays
    r = engine.submit(order(4, "sell", 2.0, 102.0))
    assert list(r) == keys and r["fills"] == [] and (r["is_filled"], r["remaining_quantity"]) == (False, 2.0)
    assert kept == {"fills": [], "is_filled": False, "is_partially_filled": False, "remaining_quantity": 1.0}
    assert [(f["maker_order_id"], f["quantity"]) for f in fills] == [(1, 1.0), (2, 0.5)]
    assert r is not kept and engine.submit(order(5, "sell", 1.0, 103.0)) is not r


def test_an_answer_dropped_with_a_finalizer_in_its_fills_can_submit_again():
    engine = bt.L1MatchingEngine()
    seen = []

    class SubmitsWhenFreed:
        def __del__(self):
            seen.append(engine.submit(order(99, "sell", 1.0, 200.0)))

    engine.submit(order(1, "buy", 1.0, 50.0))["fills"].append(SubmitsWhenFreed())
    r = engine.submit(order(2, "sell", 1.0, 50.0))
    assert [(f["maker_order_id"], f["taker_order_id"]) for f in r["fills"]] == [(1, 2)]
    assert len(seen) == 1 and seen[0]["remaining_quantity"] == 1.0 and seen[0] is not r
    assert engine.depth(1)["asks"] == [{"price": 200.0, "quantity": 1.0, "order_count": 1}]


def test_fill_dicts_kept_or_changed_by_the_caller_stay_theirs():
    engine = bt.L1MatchingEngine()

    def take(oid, n):
        for i in range(n):
            engine.submit(order(oid * 100 + i, "sell", 1.0, 100.0 + i))
        return engine.submit(order(oid, "buy", float(n)))

    def shape(fill):
        return (fill["taker_order_id"], fill["maker_order_id"], fill["price"], fill["quantity"], fill["taker_side"])

    held = take(1, 2)["fills"][1]  # one fill dict kept, its answer and list let go
    changed = take(2, 2)["fills"]
    changed[0]["price"] = -1.0
    del changed
    again = take(3, 2)
    assert shape(held) == (1, 101, 101.0, 1.0, "BUY")
    assert [shape(f) for f in again["fills"]] == [(3, 300, 100.0, 1.0, "BUY"), (3, 301, 101.0, 1.0, "BUY")]
    assert [f["fill_id"] for f in again["fills"]] == [4, 5]
    del again
    assert [shape(f) for f in take(4, 2)["fills"]] == [(4, 400, 100.0, 1.0, "BUY"), (4, 401, 101.0, 1.0, "BUY")]


def test_consecutive_takes_whose_answers_are_dropped():
    engine = bt.L1MatchingEngine()
    for i in range(6):
        engine.submit(order(i, "sell", 1.0, 100.0 + i // 2))
    engine.submit(order(10, "buy", 2.0))
    engine.submit(order(11, "buy", 2.0))
    r = engine.submit(order(12, "buy", 2.0))
    assert [(f["fill_id"], f["taker_order_id"], f["maker_order_id"], f["price"]) for f in r["fills"]] == [
        (4, 12, 4, 102.0), (5, 12, 5, 102.0)]
    assert (r["is_filled"], r["remaining_quantity"]) == (True, 0.0)


def test_fill_dicts_of_dropped_answers_serve_later_answers_of_other_sizes():
    engine = bt.L1MatchingEngine()
    seen = []
    for i in range(6):
        side, other = ("buy", "sell") if i % 2 else ("sell", "buy")
        for m in range(i % 3 + 1):  # one, two or three makers, then the taker through them
            engine.submit(order(100 * i + m, side, 1.0 + m, 100.0 + m))
        r = engine.submit(order(100 * i + 99, other, 6.0, tif="ioc"))
        seen.append([(f["taker_order_id"], f["maker_order_id"], f["price"], f["quantity"], f["taker_side"])
                     for f in r["fills"]])
        del r
    want = []
    for i in range(6):
        taker_side = "SELL" if i % 2 else "BUY"
        prices = [100.0 + m for m in range(i % 3 + 1)]
        if taker_side == "SELL":
            prices.reverse()  # bids best (highest) first
        want.append([(100 * i + 99, 100 * i + int(p - 100.0), p, 1.0 + (p - 100.0), taker_side) for p in prices])
    assert seen == want



# Taker and maker ids of one, two and three digits of the interpreter's int form, and small ones.
ID_STEPS = [(151, 300), (2**29, 2**30 - 1), (2**29 + 1, 2**30 + 1), (2**59, 2**60 - 1), (2**59 + 1, 2**60 + 1),
            (2**63, 2**64 - 1), (4, 7), (2**63 + 1, 2**62)]



def test_values_taken_from_dropped_answers_stay_theirs():
    """Answers and fill dicts the caller lets go serve later answers; the ints and floats taken out of them before
    stay as they were, and every answer's values read, compare and hash as ints and floats of their own."""
    engine = bt.L1MatchingEngine()
    for n, (_, maker) in enumerate(ID_STEPS):
        engine.submit(order(maker, "sell", 1.0, 100.0 + n))
        engine.submit(order(maker - 1, "sell", 0.25 * (n + 1), 100.5 + n))
    kept, want = [], []
    for n, (taker, maker) in enumerate(ID_STEPS):  # answers of two fills in a row, each dropped
        r = engine.submit(order(taker, "buy", 1.0 + 0.25 * (n + 1) + 0.5 * n, 100.5 + n, tif="ioc"))
        values = [v for f in r["fills"] for v in f.values()] + [r["remaining_quantity"]]
        stamp = values[6]
        expected = [2 * n, taker, maker, 100.0 + n, 1.0, "BUY", stamp, 2 * n + 1, taker, maker - 1, 100.5 + n,
                    0.25 * (n + 1), "BUY", stamp, 0.5 * n]
        assert values == expected and [hash(v) for v in values] == [hash(v) for v in expected]
        assert [type(v) for v in values] == [type(v) for v in expected] and type(stamp) is int
        if n % 2:
            kept.append(values)
            want.append([repr(v) for v in values])
        del r, values
    for n in range(4):  # later answers, of other sizes too, leave the values taken before alone
        engine.submit(order(10**6 + n, "sell", 1.0, 500.0 + n))
        engine.submit(order(10**7 + n, "buy", 1.0 + n, tif="ioc"))
    assert [[repr(v) for v in values] for values in kept] == want


def test_dicts_that_serve_again_carry_a_newer_version():
    """An answer or fill dict that serves a later answer carries a dict version newer than any it had before, as a
    new dict would (what a reader that keeps results by a dict's version relies on)."""
    version = getattr(pytest.importorskip("_testcapi"), "dict_get_version", None)
    if version is None:
        pytest.skip("no dict versions here")
    engine = bt.L1MatchingEngine()
    for i in range(8):
        engine.submit(order(i, "sell", 1.0, 100.0 + i))
    r = engine.submit(order(10, "buy", 2.0))
    for taker, quantity in [(11, 2.0), (12, 1.0), (13, 3.0)]:  # the same number of fills, fewer, more
        before = {id(d): version(d) for d in [r, *r["fills"]]}
        del r
        r = engine.submit(order(taker, "buy", quantity))
        again = [d for d in [r, *r["fills"]] if id(d) in before]
        assert again or sys.version_info >= (3, 14)
        assert all(version(d) > before[id(d)] for d in again)
        del again  # (held, they would not serve the next answer)
